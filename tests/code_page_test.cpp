// The one UTF-8 reading of the system: what is a character, and what is
// turned away, at the edges of each range.
#include "platform/code_page.h"

#include <gtest/gtest.h>

#include <optional>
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
