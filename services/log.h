// The wrong-answer log: sequential text files (create or append, write a
// line, close) and the layout of a quiz's log on top of them.
#pragma once

#include <cstdint>
#include <source_location>
#include <string>
#include <string_view>

namespace drills {

class Console;

class TextFile {
 public:
  using Where = std::source_location;

  explicit TextFile(Console& console);
  ~TextFile();
  TextFile(const TextFile&) = delete;
  TextFile& operator=(const TextFile&) = delete;

  void create(std::string_view name, Where where = Where::current());
  void append(std::string_view name, Where where = Where::current());
  void write_line(std::string_view text, Where where = Where::current());
  void close(Where where = Where::current());

 private:
  Console& console_;
  int fd_ = -1;
};

class WrongAnswerLog {
 public:
  using Where = std::source_location;

  WrongAnswerLog(Console& console, std::string_view file_name);

  void write_header(std::string_view title, int empty_lines, Where where = Where::current());
  void append_line(std::string_view text, Where where = Where::current());
  void write_footer(long wrong, long right, Where where = Where::current());

 private:
  Console& console_;
  std::string file_name_;
};

// " 12", "-3", " 1E+7": the text of a number as the logs and screens show it.
std::string number_text(double value);

}  // namespace drills
