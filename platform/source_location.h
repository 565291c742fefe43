// The place of a call, for the line number of an error line. Used as a
// default argument (SourceLocation where = SourceLocation::current()), it
// holds the caller's place: the builtins in current()'s own default
// arguments are evaluated where the outer default argument is used.
//
// The project's own type rather than std::source_location: clang 14 with
// libstdc++ has no std::source_location (the header wants a builtin that
// clang lacks), and the fuzz and sanitizer builds use that clang. The
// builtins here are in both gcc and clang; gcc has no column builtin, so
// there is no column.
#pragma once

#include <cstdint>

namespace drills {

class SourceLocation {
 public:
  static constexpr SourceLocation current(uint_least32_t line = __builtin_LINE(), const char* file = __builtin_FILE(),
                                          const char* function = __builtin_FUNCTION()) noexcept {
    SourceLocation where;
    where.line_ = line;
    where.file_ = file;
    where.function_ = function;
    return where;
  }

  constexpr SourceLocation() noexcept = default;
  constexpr uint_least32_t line() const noexcept { return line_; }
  constexpr const char* file_name() const noexcept { return file_; }
  constexpr const char* function_name() const noexcept { return function_; }

 private:
  uint_least32_t line_ = 0;
  const char* file_ = "";
  const char* function_ = "";
};

}  // namespace drills
