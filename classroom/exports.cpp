#include "classroom/exports.h"

#include <nlohmann/json.hpp>

#include "classroom/secrets.h"

namespace drills::classroom {

namespace {

// Spreadsheets run a cell that starts like this as a formula.
bool looks_like_formula(std::string_view text) {
  return !text.empty() && std::string_view("=+-@\t\r").find(text.front()) != std::string_view::npos;
}

std::string csv_field(std::string_view text) {
  std::string cell = looks_like_formula(text) ? "'" + std::string(text) : std::string(text);
  if (cell.find_first_of(",\"\r\n") == std::string::npos) return cell;
  std::string out = "\"";
  for (char c : cell) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

// A run as the child's JSON holds it.
nlohmann::ordered_json run_json(const Run& run) {
  nlohmann::ordered_json answers = nlohmann::ordered_json::array();
  for (int q : run.wrong) answers.push_back({{"question", q}, {"text", log_line_utf8(run.drill, q)}});
  return {{"run", run.uuid},
          {"drill", drill_name(run.drill)},
          {"log_file", log_file_name(run.drill)},
          {"started", format_rfc3339(run.started)},
          {"ended", format_rfc3339(run.ended)},
          {"received", format_rfc3339(run.received)},
          {"wrong_answers", answers},
          {"log_base64", encode_base64(run.log)}};
}

// The runs stand two levels deep in the document: each line of a run's
// own pretty print moves right by two indents.
constexpr std::string_view run_indent = "    ";

}  // namespace

std::string question_numbers(const std::vector<int>& wrong) {
  std::string out;
  for (int q : wrong) {
    if (!out.empty()) out += ' ';
    out += std::to_string(q);
  }
  return out;
}

std::string question_texts(Drill drill, const std::vector<int>& wrong, std::string_view separator) {
  std::string out;
  for (size_t i = 0; i < wrong.size(); ++i) {
    if (i > 0) out += separator;
    out += log_line_utf8(drill, wrong[i]);
  }
  return out;
}

std::string class_csv_head() {
  return "run,child,drill,started,ended,wrong_count,wrong_questions,wrong_texts,received\r\n";
}

std::string class_csv_rows(std::span<const Run> batch) {
  std::string csv;
  for (const auto& run : batch) {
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

std::string class_csv_end() { return ""; }

std::string class_csv(const std::vector<Run>& runs) {
  return class_csv_head() + class_csv_rows(runs) + class_csv_end();
}

std::string child_json_head(const ClassInfo& school_class, const Child& child, Millis exported) {
  nlohmann::ordered_json out;
  out["child"] = {{"id", child.id}, {"name", child.name}};
  out["class"] = {{"name", school_class.name}, {"teacher", school_class.teacher_name}};
  out["exported"] = format_rfc3339(exported);
  out["runs"] = nlohmann::ordered_json::array();
  // The pretty print ends in "\"runs\": []\n}": the head stops inside the
  // brackets.
  std::string text = out.dump(2);
  text.resize(text.rfind(']'));
  return text;
}

std::string child_json_runs(std::span<const Run> batch, size_t runs_before) {
  std::string text;
  for (const auto& run : batch) {
    text += runs_before++ == 0 ? "\n" : ",\n";
    const std::string own = run_json(run).dump(2);
    size_t start = 0;
    while (start < own.size()) {
      size_t end = own.find('\n', start);
      if (end == std::string::npos) end = own.size();
      if (start > 0) text += '\n';
      text += run_indent;
      text.append(own, start, end - start);
      start = end + 1;
    }
  }
  return text;
}

std::string child_json_end(size_t runs_written) { return runs_written == 0 ? "]\n}\n" : "\n  ]\n}\n"; }

std::string child_json(const ClassInfo& school_class, const Child& child, const std::vector<Run>& runs,
                       Millis exported) {
  return child_json_head(school_class, child, exported) + child_json_runs(runs, 0) + child_json_end(runs.size());
}

}  // namespace drills::classroom
