// The log's format has one home, services/log_format.h: the header the log
// service writes has the lines it says, and the web app's copy that the
// build writes from it (log_format.js) holds the same values.
#include "services/log_format.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/code_page.h"
#include "platform/virtual/virtual_platform.h"
#include "services/console.h"
#include "services/log.h"
#include "work_dir.h"

namespace drills {
namespace {

// Builds the double-quoted literal that the JavaScript file should hold. Only CR and LF are
// escaped, so CR LF gives the six characters "\r\n", quotes included; a value with a quote or
// backslash in it would need more.
std::string js_string(std::string_view bytes) {
  std::string text = cp437_to_utf8(bytes);
  std::string out = "\"";
  // Going byte by byte is fine in UTF-8: no byte of a multi-byte character equals CR or LF.
  for (const char c : text) out += c == '\r' ? std::string("\\r") : c == '\n' ? std::string("\\n") : std::string(1, c);
  return out + "\"";
}

TEST(LogFormat, TheHeaderHasItsLinesForEachDrill) {
  drills::testing::WorkDir dir;
  VirtualPlatform platform;
  Console console(platform);
  for (const auto& [title, gap] : {std::pair{log_format::dayquiz_title, log_format::dayquiz_title_gap},
                                   std::pair{log_format::sumquiz_title, log_format::sumquiz_title_gap}}) {
    WrongAnswerLog log(console, "LOG.TXT");
    log.write_header(title, gap);
    // The log object is still alive here, so the header must be in the file once write_header
    // returns.
    const std::string bytes = drills::testing::read_file("LOG.TXT");
    size_t lines = 0;
    // Counts line ends, not lines: text after the last one would add nothing.
    for (size_t at = bytes.find(log_format::line_end); at != std::string::npos;
         at = bytes.find(log_format::line_end, at + 1)) {
      ++lines;
    }
    // Counted over the whole file, so the second round passes only if the first round's header is
    // gone from it.
    EXPECT_EQ(lines, static_cast<size_t>(log_format::header_lines_without_gap + gap)) << title;
    // A line end on both sides means the title fills a line of its own and is not the first.
    EXPECT_NE(bytes.find(std::string(log_format::line_end) + std::string(title) + std::string(log_format::line_end)),
              std::string::npos);
  }
}

TEST(LogFormat, TheWebAppsCopyHoldsTheHeadersValues) {
  const std::string js = drills::testing::read_file(DRILLS_LOG_FORMAT_JS);
  const auto has = [&](const std::string& name, const std::string& value) {
    // Matching through the semicolon and newline pins the whole value: an expected 7 does not
    // match 70.
    EXPECT_NE(js.find("export const " + name + " = " + value + ";\n"), std::string::npos) << name << "\n" << js;
  };
  has("lineEnd", js_string(log_format::line_end));
  has("ruleLength", std::to_string(log_format::rule_length));
  has("doubleRuleChar", js_string(log_format::double_rule_char));
  has("singleRuleChar", js_string(log_format::single_rule_char));
  has("heading", js_string(log_format::heading));
  has("dayquizTitle", js_string(log_format::dayquiz_title));
  has("sumquizTitle", js_string(log_format::sumquiz_title));
  has("wrongLabel", js_string(log_format::wrong_label));
  has("rightLabel", js_string(log_format::right_label));
  // The copy holds each drill's total, gap already added, not the two parts.
  has("dayquizHeaderLines", std::to_string(log_format::header_lines_without_gap + log_format::dayquiz_title_gap));
  has("sumquizHeaderLines", std::to_string(log_format::header_lines_without_gap + log_format::sumquiz_title_gap));
}

}  // namespace
}  // namespace drills
