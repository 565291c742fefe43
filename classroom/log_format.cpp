#include "classroom/log_format.h"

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
  for (; i < lines.size(); ++i) {
    int question = 0;
    for (int q = 1; q <= question_count && question == 0; ++q) {
      if (lines[i] == log_line(drill, q)) question = q;
    }
    if (question == 0) break;
    parsed.wrong.push_back(question);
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
    if (k + 1 == footer.size()) parsed.finished = true;
  }
  return parsed;
}

}  // namespace drills::classroom
