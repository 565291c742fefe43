// The wrong-answer log: sequential text files (create or append, write a
// line, close) and the layout of a quiz's log on top of them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/source_location.h"
#include "services/file_calls.h"

namespace drills {

class Console;

// Error numbers of the log's own checks. Which system failure gives which
// number is the table of file_error (services/file_calls.cpp).
inline constexpr int error_file_name = 64;  // empty, or holds "*" or "?"
inline constexpr int error_disk_full = 61;  // a write stored fewer bytes than given

class TextFile {
 public:
  using Where = SourceLocation;

  explicit TextFile(Console& console);
  // Releases a file still open without reporting anything: a destructor
  // cannot stop the program.
  ~TextFile();
  TextFile(const TextFile&) = delete;
  TextFile& operator=(const TextFile&) = delete;

  // Opens the file for writing from its start, emptying it.
  void create(std::string_view name, Where where = Where::current());
  // Opens the file for writing at its end of text (the first 0x1A of its
  // last 256 bytes, or its end).
  void append(std::string_view name, Where where = Where::current());
  // The text, then CR LF, in one write; with the operating system on
  // return. A write that stores less (a full disk) is error 61 and leaves
  // no part of the line at the end of the file.
  void write_line(std::string_view text, Where where = Where::current());
  // Cuts a created file at the write position, then closes. Does nothing
  // when no file is open.
  void close(Where where = Where::current());

  bool is_open() const { return fd_ >= 0; }
  int64_t write_position() const { return position_; }

 private:
  void open(std::string_view name, bool create, Where where);
  [[noreturn]] void fail(int error, Where where);

  Console& console_;
  int fd_ = -1;
  bool created_ = false;  // opened by create: close cuts at the write position
  bool regular_ = false;  // a device (say /dev/full) has no length to cut
  int64_t position_ = 0;
  int64_t end_ = 0;   // the file's length as far as this file has seen it
  std::string path_;  // the file's name, for the explanation of a failure
};

class WrongAnswerLog {
 public:
  using Where = SourceLocation;

  WrongAnswerLog(Console& console, std::string_view file_name);

  // Each operation opens the log, writes and closes it again, so the file
  // on disk is complete after every step however the program ends later.
  void write_header(std::string_view title, int empty_lines, Where where = Where::current());
  void append_line(std::string_view text, Where where = Where::current());
  void write_footer(long wrong, long right, Where where = Where::current());

 private:
  Console& console_;
  std::string file_name_;
};

// " 12", "-3", " 1E+7": the text of a number as the logs and screens show it.
std::string number_text(double value);

namespace detail {

// The name as it reaches the disk: a-z upper-cased, cut to 255 bytes; none
// for a name that is error 64.
std::optional<std::string> disk_name(std::string_view name);

}  // namespace detail

}  // namespace drills
