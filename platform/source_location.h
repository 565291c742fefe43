// The place of a call, for the line number of an error line. Used as a
// default argument (SourceLocation where = SourceLocation::current()), it
// holds the caller's place: the builtins in current()'s own default
// arguments are evaluated where the outer default argument is used.
//
// The project's own type rather than std::source_location: clang 14 with
// libstdc++ has no std::source_location (the header wants a builtin that
// clang lacks), and the fuzz and sanitizer builds use that clang. An error
// line names only the line, so that is all it keeps; the builtin is in both
// gcc and clang.
#pragma once

#include <cstdint>

namespace drills {

class SourceLocation {
 public:
  static constexpr SourceLocation current(uint_least32_t line = __builtin_LINE()) noexcept {
    SourceLocation where;
    where.line_ = line;
    return where;
  }

  constexpr SourceLocation() noexcept = default;
  constexpr uint_least32_t line() const noexcept { return line_; }

 private:
  uint_least32_t line_ = 0;
};

}  // namespace drills
