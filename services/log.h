// The wrong-answer log: sequential text files (create or append, write a
// line, close) and the layout of a quiz's log on top of them.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/source_location.h"

struct stat;

namespace drills {

class Console;

// Error numbers of the file operations. The rest of the table (which
// system failure gives which number) lives with the errno mapping in
// log.cpp.
inline constexpr int error_file_name = 64;      // empty, or holds "*" or "?"
inline constexpr int error_disk_full = 61;      // a write stored fewer bytes than given
inline constexpr int error_access_denied = 75;  // also every failure without a number of its own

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
  // The text, then CR LF; both are with the operating system on return.
  void write_line(std::string_view text, Where where = Where::current());
  // Cuts a created file at the write position, then closes. Does nothing
  // when no file is open.
  void close(Where where = Where::current());

  bool is_open() const { return fd_ >= 0; }
  int64_t write_position() const { return position_; }

 private:
  void open(std::string_view name, bool create, Where where);
  void write_bytes(std::string_view bytes, Where where);
  [[noreturn]] void fail(int error, Where where);

  Console& console_;
  int fd_ = -1;
  bool created_ = false;  // opened by create: close cuts at the write position
  bool regular_ = false;  // a device (say /dev/full) has no length to cut
  int64_t position_ = 0;
  std::string path_;  // the file's full name, for the explanation of a failure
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

// Every system call a TextFile or the picture loader makes goes through
// here, so that tests can put in the faults a machine does not produce on
// demand (a read fault, no free descriptors, a short write).
struct FileCalls {
  int (*open)(const char* path, int flags, mode_t mode);
  ssize_t (*read)(int fd, void* buffer, size_t count);
  ssize_t (*write)(int fd, const void* buffer, size_t count);
  off_t (*lseek)(int fd, off_t offset, int whence);
  int (*fstat)(int fd, struct ::stat* status);
  int (*ftruncate)(int fd, off_t length);
  int (*close)(int fd);
  int (*fcntl)(int fd, int command, int argument);
};

extern const FileCalls system_file_calls;
// The calls in use: system_file_calls unless a test has swapped some.
extern FileCalls file_calls;

// The error number of a failed system call.
int file_error(int errno_value);

// Opens without waiting: a FIFO with nobody at its other end, or a device
// that is not ready, is opened or refused at once instead of holding the
// program in open() for ever. Once open, reads and writes wait as usual.
// The descriptor, or -1 with errno.
int open_file(const char* path, int flags, mode_t mode);

// Reads until `count` bytes are in or the file ends: the bytes read, or -1
// with errno on a fault.
ssize_t read_fully(int fd, void* buffer, size_t count);

// The name as it reaches the disk: a-z upper-cased, cut to 255 bytes; none
// for a name that is error 64.
std::optional<std::string> disk_name(std::string_view name);

}  // namespace detail

}  // namespace drills
