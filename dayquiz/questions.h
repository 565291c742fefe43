// The weekday drill's fixed data: the weekday list, the instruction and the
// nine questions.
#pragma once

#include <array>
#include <string_view>

#include "services/font.h"

namespace drills::dayquiz {

struct WeekdayEntry {
  std::string_view text;  // printed at (row, 60), inside its weekday box
  int row;
};

struct WeekdayQuestion {
  std::string_view screen_text;  // printed at (row, 7); the answer cell is column 48
  int row;
  std::string_view expected;  // the key of the weekday that answers it
  std::string_view log_line;
};

// clang-format off
inline constexpr std::array<WeekdayEntry, 7> weekday_list = {{
    {"1 ■  Sonntag"_cp437, 8},
    {"2 ■  Montag"_cp437, 11},
    {"3 ■  Dienstag"_cp437, 14},
    {"4 ■  Mittwoch"_cp437, 17},
    {"5 ■  Donnerstag"_cp437, 20},
    {"6 ■  Freitag"_cp437, 23},
    {"7 ■  Samstag"_cp437, 26},
}};
// clang-format on

inline constexpr int entry_column = 60;

inline constexpr std::string_view instruction = "TRAGE DIE RICHTIGE NUMMER EIN!"_cp437;
inline constexpr int instruction_row = 4;
inline constexpr int instruction_column = 25;

// The keys are stored, not reckoned: the week runs from Sonntag (1) to
// Samstag (7).
// clang-format off
inline constexpr std::array<WeekdayQuestion, 9> questions = {{
    {"Der Tag nach dem Freitag heißt...........   ?"_cp437, 9, "7",
     "Der Tag nach dem Freitag heißt..."_cp437},
    {"Zwei Tage nach dem Dienstag ist der......   ?"_cp437, 11, "5",
     "Zwei Tage nach dem Dienstag ist der..."_cp437},
    {"Gestern war Montag, heute ist............   ?"_cp437, 13, "3",
     "Gestern war Montag, heute ist der..."_cp437},
    {"Heute ist Dienstag, vorgestern war.......   ?"_cp437, 15, "1",
     "Heute ist Dienstag, vorgestern war..."_cp437},
    {"Zwei Tage nach dem Samstag ist der.......   ?"_cp437, 17, "2",
     "Zwei Tage nach dem Samstag ist der..."_cp437},
    {"Übermorgen ist Freitag, heute ist........   ?"_cp437, 19, "4",
     "Übermorgen ist Freitag, heute ist der..."_cp437},
    {"Vorgestern war Samstag, übermorgen ist...   ?"_cp437, 21, "4",
     "Vorgestern war Samstag, übermorgen ist..."_cp437},
    {"Sechs Tage nach dem Samstag ist der......   ?"_cp437, 23, "6",
     "Sechs Tage nach dem Samstag ist der..."_cp437},
    {"Heute ist Montag, in zehn Tagen ist der..   ?"_cp437, 25, "5",
     "Heute ist Montag, in zehn Tagen ist der..."_cp437},
}};
// clang-format on

inline constexpr int question_column = 7;
inline constexpr int answer_column = 48;

}  // namespace drills::dayquiz
