#include "services/font.h"

namespace drills {

namespace detail {

// Bytes of the shortest UTF-8 form of c. A longer form (0xC1 0x81 for "A")
// is malformed: accepting it would let one character be spelt two ways.
static constexpr size_t utf8_length(char32_t c) { return c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4; }

static void append_utf8(std::string& out, char32_t c) {
  auto byte = [&out](char32_t b) { out.push_back(static_cast<char>(b)); };
  switch (utf8_length(c)) {
    case 1:
      byte(c);
      break;
    case 2:
      byte(0xC0 | (c >> 6));
      byte(0x80 | (c & 0x3F));
      break;
    case 3:
      byte(0xE0 | (c >> 12));
      byte(0x80 | ((c >> 6) & 0x3F));
      byte(0x80 | (c & 0x3F));
      break;
    default:
      byte(0xF0 | (c >> 18));
      byte(0x80 | ((c >> 12) & 0x3F));
      byte(0x80 | ((c >> 6) & 0x3F));
      byte(0x80 | (c & 0x3F));
      break;
  }
}

}  // namespace detail

std::optional<std::string> utf8_to_cp437(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size());
  for (size_t i = 0; i < utf8.size();) {
    const size_t start = i;
    auto c = detail::next_utf8(utf8, i);
    if (!c || i - start != detail::utf8_length(*c)) return std::nullopt;
    // Surrogates and code points past U+10FFFF are not in the code page
    // either, so this lookup also turns them away.
    auto code = cp437_from_unicode(*c);
    if (!code) return std::nullopt;
    out.push_back(static_cast<char>(*code));
  }
  return out;
}

// ASCII stays ASCII, control codes included, so a text with line breaks or
// tabs reads the same and utf8_to_cp437 gives back the very same bytes.
std::string cp437_to_utf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char ch : text) {
    auto code = static_cast<uint8_t>(ch);
    detail::append_utf8(out, code < 0x80 ? char32_t{code} : char32_t{cp437_unicode[code]});
  }
  return out;
}

}  // namespace drills
