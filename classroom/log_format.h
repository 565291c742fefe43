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
  // Whether the log alone tells if the run was finished: dayquiz's footer
  // is written only after the ninth right answer; sumquiz writes none, so
  // its log reads the same for a run ended by ESC.
  bool end_known = false;
  // The question the run reached at least: 9 when finished, else the last
  // one answered wrongly (the questions come in order), else 1.
  int reached = 1;
};

// A log parses when it is, at whole lines (CR LF), a prefix of the drill's
// header, then any number of its nine log lines, then (dayquiz only) its
// footer with the counts of those lines. So the logs of runs ended by ESC
// and of error stops parse too; anything else does not.
ParsedLog parse_log(Drill drill, std::string_view bytes);

// Whether a run was played to the end, and the last question it reached.
struct RunEnd {
  bool finished = true;
  int ended_after = question_count;
  friend bool operator==(const RunEnd&, const RunEnd&) = default;
};

// One key the child pressed at a question: "1"-"7" (dayquiz) or "1"-"3"
// (sumquiz).
struct Answer {
  int question = 0;  // 1-9
  char key = 0;
  friend bool operator==(const Answer&, const Answer&) = default;
};

// No run is sent with more keys than this: a log of 64 KiB holds fewer
// wrong answers, and each question ends with one right key.
inline constexpr size_t max_answers = 2048;

// The drill's right key of question 1-9.
char right_key(Drill drill, int question);

// Keys as a run can have pressed them: at most max_answers, questions 1-9
// in order, the drill's keys only, and after a question's right key only
// the next question. Empty is valid (a device that does not send them).
bool valid_answers(Drill drill, const std::vector<Answer>& answers);

// The keys agree with the log's wrong answers: each wrong key is the log's
// next line, and every line of the log has its key; only the very last
// key may lack its line (the drill stopped on a full disk as it wrote it).
// Empty `answers` agree with any log. German `error` where not.
bool answers_agree(Drill drill, const std::vector<Answer>& answers, const std::vector<int>& wrong, std::string& error);

// The run's end from its parsed log (ok), the keys pressed (valid, and
// agreeing with the log; empty where not sent) and what the device said
// beside them (newer devices send both; older ones neither). dayquiz's
// footer means finished; else the keys tell (question 9 answered right),
// else the device's word; without any, a dayquiz log without its footer
// was ended early and a sumquiz run counts as finished, as all runs did
// before devices said so. Where they disagree the run is stored all the
// same, by that order; none, with a German `error`, only for an
// `ended_after` outside 0-9.
std::optional<RunEnd> run_end(Drill drill, const ParsedLog& log, const std::vector<Answer>& answers,
                              std::optional<bool> finished, std::optional<int> ended_after, std::string& error);
// The same without keys.
std::optional<RunEnd> run_end(const ParsedLog& log, std::optional<bool> finished, std::optional<int> ended_after,
                              std::string& error);

}  // namespace drills::classroom
