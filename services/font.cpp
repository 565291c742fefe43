#include "services/font.h"

namespace drills {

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

}  // namespace drills
