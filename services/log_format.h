// The wrong-answer log's format, its one home: the lines around a run's
// wrong answers, the rules, the labels and the line end. services/log.cpp
// writes them, the drills name their titles from here, the class server
// reads logs by them (classroom/log_format.cpp), and the web app gets them
// as web/log_format.js, which the build writes from this file
// (cmake/log_format_js.cmake). So that the build can read it, every value
// is one line "inline constexpr TYPE NAME = VALUE;" with an int or a
// string literal (UTF-8; "_cp437" where the log holds it in code page 437).
#pragma once

#include <string_view>

#include "services/font.h"

namespace drills::log_format {

// Every line ends in CR LF, the last one too.
inline constexpr std::string_view line_end = "\r\n";

// The rules: 80 of one character.
inline constexpr int rule_length = 80;
inline constexpr std::string_view double_rule_char = "═"_cp437;
inline constexpr std::string_view single_rule_char = "─"_cp437;

// The header: a double rule, an empty line, the drill's title, that drill's
// empty lines, a single rule, an empty line, the heading, a single rule and
// an empty line. Then one line for each wrong answer.
inline constexpr std::string_view heading = "NACHFOLGENDE AUFGABEN WURDEN NICHT RICHTIG GELÖST:"_cp437;
inline constexpr std::string_view dayquiz_title = "Pirolan";
inline constexpr int dayquiz_title_gap = 1;
inline constexpr std::string_view sumquiz_title = "RECHEN-ÜBUNG - 'BOLMAR'"_cp437;
inline constexpr int sumquiz_title_gap = 2;
// The header's lines besides the title's gap.
inline constexpr int header_lines_without_gap = 8;

// The footer (dayquiz's only): an empty line, a single rule, the two counts
// (label, then the number as the log shows numbers: " 3"), a single rule,
// an empty line, a double rule, an empty line.
inline constexpr std::string_view wrong_label = "   FALSCHE ANTWORTEN: ";
inline constexpr std::string_view right_label = "  RICHTIGE ANTWORTEN: ";

}  // namespace drills::log_format
