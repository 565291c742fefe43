#include "classroom/exports.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <string_view>
#include <utility>

#include "classroom/secrets.h"

namespace drills::classroom {

namespace {

// Spreadsheets run a cell that starts like this as a formula.
bool looks_like_formula(std::string_view text) {
  return !text.empty() && std::string_view("=+-@\t\r").find(text.front()) != std::string_view::npos;
}

std::string csv_field(std::string_view text) {
  std::string cell = looks_like_formula(text) ? "'" + std::string(text) : std::string(text);
  if (cell.find_first_of(";\"\r\n") == std::string::npos) return cell;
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
          {"finished", run.finished},
          {"ended_after", run.ended_after},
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

// Separates by index, so an empty text would still keep its place.
std::string question_texts(Drill drill, const std::vector<int>& wrong, std::string_view separator) {
  std::string out;
  for (size_t i = 0; i < wrong.size(); ++i) {
    if (i > 0) out += separator;
    out += log_line_utf8(drill, wrong[i]);
  }
  return out;
}

std::string early_end_note(const Run& run) {
  if (run.finished) return "";
  if (run.ended_after <= 0) return "abgebrochen vor Frage 1";
  return "abgebrochen nach Frage " + std::to_string(run.ended_after);
}

std::string class_csv_head() {
  // The byte order mark tells a spreadsheet that the file is UTF-8.
  return "\xEF\xBB\xBF"
         "Durchgang;Kind;Übung;Beginn;Ende;vollständig;Falsche Antworten;Fragen falsch\r\n";
}

std::string class_csv_rows(std::span<const Run> batch) {
  std::string csv;
  for (const auto& run : batch) {
    // An early end is never a row without mistakes: the last cell says
    // where the run stopped.
    std::string questions = question_numbers(run.wrong);
    if (!run.finished) questions += (questions.empty() ? "" : " – ") + early_end_note(run);
    const std::string fields[] = {
        run.uuid,
        run.child_name,
        std::string(drill_title(run.drill)),
        format_local_offset(run.started),
        format_local_offset(run.ended),
        run.finished ? "ja" : "nein",
        std::to_string(run.wrong.size()),
        questions,
    };
    for (size_t i = 0; i < std::size(fields); ++i) {
      if (i > 0) csv += ';';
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

namespace {

// Characters a file name on a teacher's computer may not hold, and those
// that would confuse the header.
bool unsafe_in_file_name(unsigned char c) {
  return c < 0x20 || c == 0x7F || std::string_view("/\\:*?\"<>|;").find(static_cast<char>(c)) != std::string_view::npos;
}

}  // namespace

std::string csv_file_name(std::string_view class_name, Millis day) {
  std::string name;
  for (char c : class_name) name += unsafe_in_file_name(static_cast<unsigned char>(c)) ? '_' : c;
  // A name of dots alone would be a folder.
  if (name.find_first_not_of(". ") == std::string::npos) name = "Klasse";
  return name + "-" + format_local_day(day) + ".csv";
}

std::string ascii_file_name(std::string_view file_name) {
  static constexpr std::pair<std::string_view, std::string_view> german[] = {
      {"ä", "ae"}, {"ö", "oe"}, {"ü", "ue"}, {"Ä", "Ae"}, {"Ö", "Oe"}, {"Ü", "Ue"}, {"ß", "ss"},
  };
  std::string out;
  for (size_t i = 0; i < file_name.size();) {
    bool replaced = false;
    for (const auto& [from, to] : german) {
      if (file_name.substr(i).starts_with(from)) {
        out += to;
        i += from.size();
        replaced = true;
        break;
      }
    }
    if (replaced) continue;
    const auto c = static_cast<unsigned char>(file_name[i]);
    if (c >= 0x80) {
      // One _ for the whole character.
      size_t length = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
      out += '_';
      i += std::min(length, file_name.size() - i);
      continue;
    }
    const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                       std::string_view("-._ ").find(static_cast<char>(c)) != std::string_view::npos;
    out += plain ? static_cast<char>(c) : '_';
    ++i;
  }
  return out;
}

std::string attachment_header(std::string_view file_name) {
  // RFC 6266 with RFC 5987: an ASCII name for every browser, the UTF-8
  // name percent-encoded for those that read filename*.
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string encoded;
  for (char ch : file_name) {
    const auto c = static_cast<unsigned char>(ch);
    const bool attr_char = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                           std::string_view("!#$&+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
    if (attr_char) {
      encoded += static_cast<char>(c);
    } else {
      encoded += '%';
      encoded += hex[c >> 4];
      encoded += hex[c & 15];
    }
  }
  return "attachment; filename=\"" + ascii_file_name(file_name) + "\"; filename*=UTF-8''" + encoded;
}

}  // namespace drills::classroom
