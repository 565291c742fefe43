// What the draw and tune interpreters share: the run's variables, which
// their strings reach through 5-byte variable references, and the reading of
// a command string (separators, command letters, numbers, references and the
// strings those call).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/source_location.h"

namespace drills {

class Console;

// Type codes of the first byte of a variable reference.
inline constexpr char text_reference_type = 3;
inline constexpr char number_reference_type = 4;  // our numeric variables are all doubles
inline constexpr size_t reference_length = 5;

// "X" calls nest at most this deep. The programs call one level; the limit
// turns a string that calls itself into an error 5 instead of an endless
// descent.
inline constexpr int max_call_depth = 32;

// The variables of one run that draw and tune strings may call, held by the
// run's console. Taking a variable's reference registers it:
//
//   box_call = "bm460,101 x" + console.variables().reference(box_template);
//
// A reference is a type code (3 for text, 4 for a number), then the
// variable's index among this run's variables of its type, 4 bytes little
// endian; the same variable always gets the same reference. An interpreter
// reads the variable's value at the moment it meets the reference, so the
// variable must outlive every string that calls it. Each run numbers its
// variables from 0, so a reference holds only in the run that took it. (The
// programs are single threaded; nothing here locks.)
class Variables {
 public:
  std::string reference(const std::string& text_variable);
  std::string reference(const double& numeric_variable);
  // A temporary would be gone before any string called it.
  std::string reference(const std::string&&) = delete;
  std::string reference(const double&&) = delete;

  // What a reference stands for, or nothing when it names no variable of
  // that type in this run.
  const std::string* text(std::string_view reference) const;
  std::optional<double> number(std::string_view reference) const;

 private:
  template <typename T, char type>
  class Table {
   public:
    std::string reference(const T& variable);
    const T* find(std::string_view reference) const;

   private:
    std::vector<const T*> variables_;
    std::unordered_map<const T*, uint32_t> ids_;
  };

  Table<std::string, text_reference_type> texts_;
  Table<double, number_reference_type> numbers_;
};

namespace detail {

// Letters a to z in upper case; every other byte as it is.
constexpr char upper_letter(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// The nearest whole number, exact halves to the even neighbour.
double round_half_even(double x);

// One draw or tune string being read, together with the stored strings it
// calls. Every fault stops the program with error 5 at the caller's line.
class CommandReader {
 public:
  CommandReader(Console& console, std::string_view commands, SourceLocation where);

  // The next command letter, upper case (only a-z change), after blanks,
  // "," and ";"; at the end of a called string the caller goes on. Nothing
  // at the end of the whole string.
  std::optional<char> next_command();

  // Runs a table of commands: each row with a `letter` is looked up by the
  // letter read and handed to act(row). A letter with no row is error 5.
  template <typename Table, typename Act>
  void run(const Table& table, Act&& act) {
    while (const std::optional<char> letter = next_command()) {
      const auto* row = std::data(table);
      const auto* const end = row + std::size(table);
      while (row != end && row->letter != *letter) ++row;
      if (row == end) fail();
      act(*row);
    }
  }

  // ---- pieces of an argument, read from the string now being read ----

  bool at_end() const { return here().pos >= here().text.size(); }
  char peek() const { return here().text[here().pos]; }
  // The next byte; error 5 at the end of the string.
  char take();
  bool take_if(char c);
  // Blanks: space, tab and line feed (a carriage return is none).
  void skip_blanks();
  // After blanks, the byte c (a letter in either case), else error 5.
  void expect(char c);

  // After blanks, a whole number in [low, high] (see magnitude); nothing
  // when none stands there.
  std::optional<long> number(long low, long high);
  // Right here: decimal digits, or "=" and a reference to a numeric
  // variable, whose value is taken to the nearest whole number (halves to
  // even). Nothing when neither stands here; a malformed reference or a
  // value outside [low, high] is error 5, however many digits it has.
  std::optional<long> magnitude(long low, long high);
  template <typename T>
  T required(std::optional<T> v) {
    if (!v) fail();
    return *v;
  }

  // After blanks, a reference to a text variable: 5 bytes whose first is 3.
  const std::string& text_reference();
  // Goes on in `text`, then back here when it is used up.
  void call(const std::string& text);

  [[noreturn]] void fail() const;

 private:
  struct Place {
    std::string_view text;
    size_t pos;
  };
  Place& here() { return calls_[depth_]; }
  const Place& here() const { return calls_[depth_]; }

  Console& console_;
  SourceLocation where_;
  std::array<Place, max_call_depth + 1> calls_{};
  int depth_ = 0;
};

}  // namespace detail

}  // namespace drills
