// A message broken into lines between its words, for the places that show
// it in a fixed width: the text screen's 80 columns and the error box.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace drills {

// The lines of the UTF-8 `text`, each at most `width` characters, broken at
// spaces (which are dropped there) and at line ends; only a word longer
// than a whole line (a long path) is cut, at the width.
inline std::vector<std::string> word_lines(std::string_view text, size_t width) {
  // Characters, not bytes: a continuation byte starts none.
  const auto length = [](std::string_view s) {
    size_t n = 0;
    for (const char c : s) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    return n;
  };
  std::vector<std::string> lines;
  std::string line;
  size_t line_length = 0;
  const auto end_line = [&] {
    lines.push_back(std::move(line));
    line.clear();
    line_length = 0;
  };
  for (size_t start = 0; start <= text.size();) {
    const size_t stop = text.find_first_of(" \n", start);
    std::string_view word = text.substr(start, stop == std::string_view::npos ? std::string_view::npos : stop - start);
    size_t word_length = length(word);
    if (!word.empty()) {
      if (line_length > 0 && line_length + 1 + word_length > width) end_line();
      if (line_length > 0) {
        line += ' ';
        ++line_length;
      }
      while (word_length > width - line_length) {
        // Cut after the last character that fits, never inside one.
        size_t bytes = 0;
        for (size_t fit = width - line_length; bytes < word.size(); ++bytes) {
          if ((static_cast<unsigned char>(word[bytes]) & 0xC0) != 0x80 && fit-- == 0) break;
        }
        line.append(word.substr(0, bytes));
        end_line();
        word.remove_prefix(bytes);
        word_length = length(word);
      }
      line.append(word);
      line_length += word_length;
    }
    if (stop == std::string_view::npos) break;
    if (text[stop] == '\n') end_line();
    start = stop + 1;
  }
  if (line_length > 0 || lines.empty()) lines.push_back(std::move(line));
  return lines;
}

}  // namespace drills
