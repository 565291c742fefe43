/*
 * Turns stored runs into two finished texts, a CSV table and a JSON document, and leaves sending
 * or saving them to the caller. A Run holds its wrong answers as question numbers; both exports
 * add the wording by looking each number up through log_line_utf8. Runs come out in the order in
 * which they were passed in.
 */
#include "classroom/exports.h"

#include <nlohmann/json.hpp>

#include "classroom/secrets.h"

namespace drills::classroom {

namespace {

// Quotes only a field with a comma, quote, CR or LF in it, and doubles the quotes inside: a"b
// becomes "a""b".
std::string csv_field(std::string_view text) {
  if (text.find_first_of(",\"\r\n") == std::string_view::npos) return std::string(text);
  std::string out = "\"";
  for (char c : text) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

}  // namespace

std::string question_numbers(const std::vector<int>& wrong) {
  std::string out;
  for (int q : wrong) {
    if (!out.empty()) out += ' ';
    out += std::to_string(q);
  }
  return out;
}

// Separates by index, so an empty text would still keep its place.
std::string question_texts(Drill drill, const std::vector<int>& wrong, std::string_view separator) {
  std::string out;
  for (size_t i = 0; i < wrong.size(); ++i) {
    if (i > 0) out += separator;
    out += log_line_utf8(drill, wrong[i]);
  }
  return out;
}

std::string class_csv(const std::vector<Run>& runs) {
  std::string csv = "run,child,drill,started,ended,wrong_count,wrong_questions,wrong_texts,received\r\n";
  for (const auto& run : runs) {
    // Must stay in the order of the header row's names.
    const std::string fields[] = {
        run.uuid,
        run.child_name,
        std::string(drill_name(run.drill)),
        format_rfc3339(run.started),
        format_rfc3339(run.ended),
        std::to_string(run.wrong.size()),
        question_numbers(run.wrong),
        question_texts(run.drill, run.wrong, " | "),
        format_rfc3339(run.received),
    };
    for (size_t i = 0; i < std::size(fields); ++i) {
      if (i > 0) csv += ',';
      csv += csv_field(fields[i]);
    }
    csv += "\r\n";
  }
  return csv;
}

std::string child_json(const ClassInfo& school_class, const Child& child, const std::vector<Run>& runs,
                       Millis exported) {
  // ordered_json keeps the keys in insertion order; nlohmann::json would sort them.
  nlohmann::ordered_json out;
  out["child"] = {{"id", child.id}, {"name", child.name}};
  out["class"] = {{"name", school_class.name}, {"teacher", school_class.teacher_name}};
  out["exported"] = format_rfc3339(exported);
  out["runs"] = nlohmann::ordered_json::array();
  for (const auto& run : runs) {
    nlohmann::ordered_json answers = nlohmann::ordered_json::array();
    for (int q : run.wrong) answers.push_back({{"question", q}, {"text", log_line_utf8(run.drill, q)}});
    // The log is code page 437, and dump throws on invalid UTF-8, hence the base64.
    out["runs"].push_back({{"run", run.uuid},
                           {"drill", drill_name(run.drill)},
                           {"log_file", log_file_name(run.drill)},
                           {"started", format_rfc3339(run.started)},
                           {"ended", format_rfc3339(run.ended)},
                           {"received", format_rfc3339(run.received)},
                           {"wrong_answers", answers},
                           {"log_base64", encode_base64(run.log)}});
  }
  return out.dump(2) + "\n";
}

}  // namespace drills::classroom
