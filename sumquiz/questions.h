// The word-problem drill's fixed data: the nine questions about the five
// children, in asking order. The numbers that solve them are not in the
// texts; the picture shows them.
#pragma once

#include <array>
#include <optional>
#include <string_view>

#include "services/font.h"

namespace drills::sumquiz {

struct TextLine {
  int row;  // printed at (row, question_column)
  std::string_view text;
};

struct Question {
  std::optional<int> background;  // none: the background stays as it is
  int top_rule_row;
  std::array<TextLine, 2> text_lines;
  int line_count;             // 1 or 2 of text_lines are used
  std::string_view options;   // brackets at columns 47, 59 and 70
  int digit_color;            // the digits in the brackets and the prompt
  std::string_view expected;  // the right key
  std::string_view log_line;
};

// The question box: rows 12-21, columns 47-79.
inline constexpr int question_column = 47;
inline constexpr int box_width = 33;
inline constexpr int box_first_row = 12;
inline constexpr int box_last_row = 21;

inline constexpr int option_row = 17;
inline constexpr std::array<int, 3> digit_columns = {48, 60, 71};
inline constexpr std::array<std::string_view, 3> digits = {"1", "2", "3"};
inline constexpr int prompt_row = 19;
inline constexpr std::string_view prompt = "      ANTWORT >_   1, 2 oder 3 ?"_cp437;
inline constexpr int bottom_rule_row = 20;

// clang-format off
inline constexpr std::array<Question, 9> question_set = {{
    {std::nullopt, 14, {{{15, "Telm ist ??? cm größer als Ruko."_cp437}}}, 1,
     "[ ] 16 cm   [ ] 12 cm  [ ] 13 cm"_cp437, 1, "1", "Telm ist ... cm Größer als Ruko"_cp437},
    {5, 14, {{{15, "Pimo ist ?? kg schwerer als Femra"_cp437}}}, 1,
     "[ ] 11 kg   [ ] 14 kg  [ ] 9 kg"_cp437, 15, "2", "Pimo ist ... kg schwerer als Femra."_cp437},
    {1, 13, {{{14, "Kolvin und Pimo wiegen"_cp437}, {15, "zusammen ?? kg."_cp437}}}, 2,
     "[ ] 92 kg   [ ] 98 kg  [ ] 96 kg"_cp437, 15, "3", "Kolvin und Pimo wiegen zusammen ... kg."_cp437},
    {2, 13, {{{14, "Telm's Schulweg ist ??? m kürzer"_cp437}, {15, "als der von Pimo."_cp437}}}, 2,
     "[ ] 125 m   [ ] 140 m  [ ] 150 m"_cp437, 1, "3", "Telms's Schulweg ist ... m als der von Pimo."_cp437},
    {4, 13, {{{14, "Der Vater von Femra ist 50 cm"_cp437}, {15, "größer als sie. Er mißt ??? cm"_cp437}}}, 2,
     "[ ] 186 cm  [ ] 188 cm [ ] 190 cm"_cp437, 15, "1",
     "Der Vater von Femra ist 50 cm größer als sie. Er mißt ... cm."_cp437},
    {2, 13, {{{14, "Der Schulweg von Telm, Ruko und"_cp437}, {15, "Pimo ist zusammen ??? m lang."_cp437}}}, 2,
     "[ ] 620 m   [ ] 610 m  [ ] 590 m "_cp437, 15, "2",
     "Der Schulweg von Telm, Ruko und Pimo ist zusammen ... m lang."_cp437},
    {3, 13, {{{14, "Femra, Pimo, Telm, Kolvin und"_cp437}, {15, "Ruko wiegen zusammen ??? kg."_cp437}}}, 2,
     "[ ] 206 kg  [ ] 208 kg [ ] 212 kg"_cp437, 15, "2",
     "Femra, Pimo, Telm, Kolvin und Ruko wiegen zusammen ... kg."_cp437},
    {2, 13, {{{14, "Telms Schulweg ist ?? m kürzer"_cp437}, {15, "als ein 100 m - Lauf."_cp437}}}, 2,
     "[ ] 30 m    [ ] 34 m   [ ] 28 m"_cp437, 15, "1",
     "Telms's Schulweg ist ... m kürzer als ein 100 m - Lauf."_cp437},
    {2, 14, {{{15, "Ruko ist ? cm kleiner als Kolvin."_cp437}}}, 1,
     "[ ] 4 cm    [ ] 8 cm   [ ] 6 cm"_cp437, 15, "3", "Ruko ist ... cm kleiner als Kolvin."_cp437},
}};
// clang-format on

}  // namespace drills::sumquiz
