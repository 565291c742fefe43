// The one UTF-8 reading of the system: what is a character, and what is
// turned away, at the edges of each range.
#include "platform/code_page.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

namespace drills::detail {
namespace {

TEST(NextUtf8, CharactersAndWhatIsNone) {
  struct Case {
    std::string_view utf8;
    std::optional<char32_t> character;  // nullopt: refused, nothing read
  };
  const Case cases[] = {
      {"A", U'A'},
      {std::string_view("\0", 1), U'\0'},
      {"\x7F", 0x7F},
      {"\xC2\x80", 0x80},  // the shortest of each length
      {"\xE0\xA0\x80", 0x800},
      {"\xF0\x90\x80\x80", 0x10000},
      {"\xED\x9F\xBF", 0xD7FF},        // just below the surrogates
      {"\xED\xA0\x80", std::nullopt},  // the first surrogate
      {"\xED\xBF\xBF", std::nullopt},  // the last
      {"\xEE\x80\x80", 0xE000},        // just above them
      {"\xF4\x8F\xBF\xBF", 0x10FFFF},  // the last character
      {"\xF4\x90\x80\x80", std::nullopt},
      {"\xF5\x80\x80\x80", std::nullopt},
      {"\xC0\xAF", std::nullopt},  // overlong "/"
      {"\xE0\x9F\xBF", std::nullopt},
      {"\xF0\x8F\xBF\xBF", std::nullopt},
      {"\x80", std::nullopt},  // a continuation byte alone
      {"\xFF", std::nullopt},
      {"\xE2\x82", std::nullopt},  // cut short
      {"\xC3(", std::nullopt},     // continuation missing
  };
  for (const auto& c : cases) {
    size_t i = 0;
    EXPECT_EQ(next_utf8(c.utf8, i), c.character) << testing::PrintToString(c.utf8);
    EXPECT_EQ(i, c.character ? c.utf8.size() : 0) << testing::PrintToString(c.utf8);
  }
}

TEST(NextUtf8, ReadsOnFromWhereItStands) {
  constexpr std::string_view text = "a\xC3\x9F\xE2\x94\x80";  // aß─
  size_t i = 0;
  EXPECT_EQ(next_utf8(text, i), U'a');
  EXPECT_EQ(next_utf8(text, i), U'ß');
  EXPECT_EQ(next_utf8(text, i), U'─');
  EXPECT_EQ(i, text.size());
}

}  // namespace
}  // namespace drills::detail

namespace drills {
namespace {

// A text's bytes read as iconv reads code page 437: control codes stay
// control codes (a log's CR LF stays its line end), the upper half are the
// code page's characters; and every byte comes back from utf8_to_cp437's
// inverse table.
TEST(Cp437ToUtf8, ControlsStayAndTheUpperHalfIsItsCharacters) {
  struct Case {
    std::string_view cp437, utf8;
  };
  for (const Case& c : {Case{std::string_view("\0", 1), std::string_view("\0", 1)}, Case{"\x01\x02", "\x01\x02"},
                        Case{"\t", "\t"}, Case{"\r\n", "\r\n"}, Case{"\x1A", "\x1A"}, Case{"\x1F", "\x1F"},
                        Case{"A~", "A~"}, Case{"\x7F", "\x7F"}, Case{"\x81\x84\x94\x8E\x99\x9A\xE1", "üäöÄÖÜß"},
                        Case{"\xC4\xCD", "─═"}, Case{"\xFF", "\u00A0"}, Case{"", ""}}) {
    EXPECT_EQ(cp437_to_utf8(c.cp437), c.utf8) << testing::PrintToString(c.cp437);
  }
  for (int code = 0; code < 256; ++code) {
    const std::string utf8 = cp437_to_utf8(std::string(1, static_cast<char>(code)));
    size_t i = 0;
    const auto c = detail::next_utf8(utf8, i);
    ASSERT_TRUE(c && i == utf8.size()) << code;
    EXPECT_EQ(cp437_from_unicode(*c), code) << code;
  }
}

}  // namespace
}  // namespace drills
