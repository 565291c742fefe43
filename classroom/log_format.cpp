#include "classroom/log_format.h"

#include <algorithm>

#include "classroom/text.h"
#include "dayquiz/questions.h"
#include "services/log_format.h"
#include "sumquiz/questions.h"

namespace drills::classroom {

namespace {

// The header and footer as the drills' log service writes them; the
// question lines come from the drills' own tables.
using log_format::heading;
using log_format::line_end;
using log_format::right_label;
using log_format::wrong_label;

std::string rule(std::string_view rule_char) {
  std::string line;
  for (int i = 0; i < log_format::rule_length; ++i) line += rule_char;
  return line;
}
const std::string double_rule = rule(log_format::double_rule_char);
const std::string single_rule = rule(log_format::single_rule_char);

std::vector<std::string> header_lines(Drill drill) {
  std::vector<std::string> lines = {double_rule, ""};
  lines.emplace_back(drill == Drill::dayquiz ? log_format::dayquiz_title : log_format::sumquiz_title);
  lines.insert(lines.end(), drill == Drill::dayquiz ? log_format::dayquiz_title_gap : log_format::sumquiz_title_gap,
               "");
  lines.insert(lines.end(), {single_rule, "", std::string(heading), single_rule, ""});
  return lines;
}

// Counts as the log shows them: a blank for the sign, then the digits. A
// log of at most 64 KiB holds far fewer lines than the counts' other form
// starts at.
std::string count_text(size_t count) { return " " + std::to_string(count); }

// The second count is question_count whatever wrong is. For three wrong lines the first reads "
// FALSCHE ANTWORTEN:  3", with two blanks before the digit: the label's own and count_text's.
std::vector<std::string> footer_lines(size_t wrong) {
  return {"",
          single_rule,
          std::string(wrong_label) + count_text(wrong),
          std::string(right_label) + count_text(question_count),
          single_rule,
          "",
          double_rule,
          ""};
}

std::string at_line(size_t index) { return "Zeile " + std::to_string(index + 1); }

ParsedLog refuse(std::string message) {
  ParsedLog parsed;
  parsed.error = std::move(message);
  return parsed;
}

}  // namespace

std::string_view drill_name(Drill drill) { return drill == Drill::dayquiz ? "dayquiz" : "sumquiz"; }

std::optional<Drill> drill_from_name(std::string_view name) {
  for (Drill drill : all_drills) {
    if (drill_name(drill) == name) return drill;
  }
  return std::nullopt;
}

std::string_view log_file_name(Drill drill) { return drill == Drill::dayquiz ? "TAGE.TXT" : "BOLMAR.TXT"; }

std::string_view drill_title(Drill drill) { return drill == Drill::dayquiz ? "Wochentage" : "Sachaufgaben"; }

std::string_view log_line(Drill drill, int question) {
  // Question 0 would wrap round to a huge index, which at() rejects by throwing.
  auto index = static_cast<size_t>(question - 1);
  return drill == Drill::dayquiz ? dayquiz::questions.at(index).log_line : sumquiz::question_set.at(index).log_line;
}

std::string log_line_utf8(Drill drill, int question) { return cp437_to_utf8(log_line(drill, question)); }

ParsedLog parse_log(Drill drill, std::string_view bytes) {
  if (bytes.size() > max_log_bytes) return refuse("Das Protokoll ist größer als 64 KiB.");
  if (!bytes.empty() && !bytes.ends_with(line_end)) {
    return refuse("Die letzte Zeile des Protokolls endet nicht mit CR LF.");
  }
  std::vector<std::string_view> lines;
  for (size_t start = 0; start < bytes.size();) {
    size_t end = bytes.find(line_end, start);
    lines.push_back(bytes.substr(start, end - start));
    start = end + line_end.size();
  }

  const auto header = header_lines(drill);
  size_t i = 0;
  for (; i < lines.size() && i < header.size(); ++i) {
    if (lines[i] != header[i]) return refuse(at_line(i) + " gehört nicht zum Kopf des Protokolls.");
  }
  ParsedLog parsed;
  parsed.ok = true;
  parsed.end_known = drill == Drill::dayquiz;
  for (; i < lines.size(); ++i) {
    int question = 0;
    for (int q = 1; q <= question_count && question == 0; ++q) {
      if (lines[i] == log_line(drill, q)) question = q;
    }
    if (question == 0) break;
    parsed.wrong.push_back(question);
    parsed.reached = std::max(parsed.reached, question);
  }
  if (i == lines.size()) return parsed;
  if (drill == Drill::sumquiz) return refuse(at_line(i) + " ist keine Zeile dieses Protokolls.");

  const auto footer = footer_lines(parsed.wrong.size());
  for (size_t k = 0; i < lines.size(); ++i, ++k) {
    if (k == footer.size()) return refuse("Nach dem Schluss des Protokolls folgt noch " + at_line(i) + ".");
    if (lines[i] != footer[k]) {
      return refuse(at_line(i) +
                    (k == 0 ? " ist keine Zeile dieses Protokolls." : " passt nicht zum Schluss des Protokolls."));
    }
    if (k + 1 == footer.size()) {
      parsed.finished = true;
      parsed.reached = question_count;
    }
  }
  return parsed;
}

char right_key(Drill drill, int question) {
  auto index = static_cast<size_t>(question - 1);
  auto key = drill == Drill::dayquiz ? dayquiz::questions.at(index).expected : sumquiz::question_set.at(index).expected;
  return key.empty() ? '\0' : key.front();
}

bool valid_answers(Drill drill, const std::vector<Answer>& answers) {
  if (answers.size() > max_answers) return false;
  const char last_key = drill == Drill::dayquiz ? '7' : '3';
  int at = 1;  // the question being asked
  bool moved_on = false;
  for (const Answer& answer : answers) {
    if (answer.key < '1' || answer.key > last_key) return false;
    if (moved_on) {
      // After question 9's right key no key is asked for.
      if (at == question_count || answer.question != at + 1) return false;
      ++at;
      moved_on = false;
    } else if (answer.question != at) {
      return false;
    }
    if (answer.key == right_key(drill, at)) moved_on = true;
  }
  return true;
}

bool answers_agree(Drill drill, const std::vector<Answer>& answers, const std::vector<int>& wrong, std::string& error) {
  if (answers.empty()) return true;
  size_t line = 0;
  for (const Answer& answer : answers) {
    if (answer.key == right_key(drill, answer.question)) continue;
    if (line == wrong.size() && &answer == &answers.back()) break;
    if (line >= wrong.size() || wrong[line] != answer.question) {
      error = "Die Antworten passen nicht zu den falschen Antworten im Protokoll.";
      return false;
    }
    ++line;
  }
  if (line != wrong.size()) {
    error = "Im Protokoll stehen mehr falsche Antworten als unter „answers“.";
    return false;
  }
  return true;
}

std::optional<RunEnd> run_end(Drill drill, const ParsedLog& log, const std::vector<Answer>& answers,
                              std::optional<bool> finished, std::optional<int> ended_after, std::string& error) {
  // 0: the run ended before its first question (a window closed at the
  // intro).
  if (ended_after && (*ended_after < 0 || *ended_after > question_count)) {
    error = "„ended_after“ muss eine Frage von 0 bis 9 sein.";
    return std::nullopt;
  }
  // Where the witnesses disagree, the run is still stored: it is the
  // child's work, and a device cannot send it any better. The footer is
  // only ever written at the end; the keys are what the child pressed; a
  // device that says how it ended comes next (a dayquiz window closed on
  // its success screen has no footer, yet was played through); a dayquiz
  // log without its footer, alone, was ended early.
  std::optional<bool> keys_finished;
  std::optional<int> keys_reached;
  if (!answers.empty()) {
    const Answer& last = answers.back();
    const bool right = last.key == right_key(drill, last.question);
    keys_finished = right && last.question == question_count;
    keys_reached = right && last.question < question_count ? last.question + 1 : last.question;
  }
  RunEnd end;
  if (log.finished) {
    end.finished = true;
  } else if (keys_finished) {
    end.finished = *keys_finished;
  } else if (finished) {
    end.finished = *finished;
  } else if (ended_after) {
    end.finished = *ended_after == question_count && !log.end_known;
  } else {
    // Old devices say nothing: sumquiz's log cannot tell, and such runs
    // counted as finished before.
    end.finished = !log.end_known;
  }
  if (end.finished) {
    end.ended_after = question_count;
  } else {
    // The keys know the question; the device's word only past the log's.
    const int reached = keys_reached ? std::max(log.reached, *keys_reached) : log.reached;
    end.ended_after = !keys_reached && ended_after && *ended_after >= reached ? *ended_after : reached;
  }
  return end;
}

std::optional<RunEnd> run_end(const ParsedLog& log, std::optional<bool> finished, std::optional<int> ended_after,
                              std::string& error) {
  return run_end(Drill::dayquiz, log, {}, finished, ended_after, error);
}

}  // namespace drills::classroom
