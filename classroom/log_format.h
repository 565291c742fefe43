// The drills' wrong-answer logs as the class server reads them: which drill
// a log belongs to, its fixed lines, and the parser that turns a log's bytes
// into the questions answered wrongly.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace drills::classroom {

enum class Drill { dayquiz, sumquiz };

inline constexpr std::array<Drill, 2> all_drills = {Drill::dayquiz, Drill::sumquiz};

// "dayquiz", "sumquiz": the names in the API, the CSV and URLs.
std::string_view drill_name(Drill drill);
std::optional<Drill> drill_from_name(std::string_view name);
// The log's file name as the drill writes it: "TAGE.TXT", "BOLMAR.TXT".
std::string_view log_file_name(Drill drill);
// The drill as the teacher pages name it, in German.
std::string_view drill_title(Drill drill);

inline constexpr int question_count = 9;

// The log line of question 1-9, in code page 437.
std::string_view log_line(Drill drill, int question);
// The same in UTF-8, for pages, CSV and JSON.
std::string log_line_utf8(Drill drill, int question);

// A log is at most this large: a run of several thousand wrong answers,
// which no child reaches, still fits, and a request cannot make the server
// hold more.
inline constexpr size_t max_log_bytes = 64 * 1024;

struct ParsedLog {
  bool ok = false;
  std::vector<int> wrong;  // the questions answered wrongly (1-9), in log order
  bool finished = false;   // dayquiz: the footer is there in full
  std::string error;       // German, when not ok
};

// A log parses when it is, at whole lines (CR LF), a prefix of the drill's
// header, then any number of its nine log lines, then (dayquiz only) its
// footer with the counts of those lines. So the logs of runs ended by ESC
// and of error stops parse too; anything else does not.
ParsedLog parse_log(Drill drill, std::string_view bytes);

}  // namespace drills::classroom
