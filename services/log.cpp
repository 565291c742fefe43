#include "services/log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "services/console.h"
#include "services/font.h"

namespace drills {

namespace detail {

const FileCalls system_file_calls = {
    [](const char* path, int flags, mode_t mode) { return ::open(path, flags, mode); },
    ::read,
    ::write,
    ::lseek,
    [](int fd, struct ::stat* status) { return ::fstat(fd, status); },
    ::ftruncate,
    ::close,
    [](int fd, int command, int argument) { return ::fcntl(fd, command, argument); },
};

FileCalls file_calls = system_file_calls;

namespace {

struct FailureRow {
  int errno_value;
  int error;
};

// Which failure of the operating system is which error number. Whatever is
// not named here is 75, the number for a failure without one of its own.
// clang-format off
constexpr FailureRow failure_table[] = {
    {ENOENT, 76},                   // with O_CREAT: a directory of the path is missing
    {ENOTDIR, 76},                  // a part of the path is a file, so that directory is missing too
    {EACCES, 75},                   // read-only file, or the directory refuses a new file
    {EPERM, 75},                    // immutable or append-only file
    {EISDIR, 75},                   // the name is a directory
    {EROFS, 70},                    // write-protected medium
    {ETXTBSY, 70},                  // in use elsewhere
    {EBUSY, 70},
    {EMFILE, 67},                   // too many files open, in this process or in the system
    {ENFILE, 67},
#ifdef ENOMEDIUM
    {ENOMEDIUM, 71},  // drive not ready: no medium in it
#endif
    {ENODEV, 68},                // no such device
    {ENXIO, 68},
    {EIO, 72},                   // read or write fault on the medium
#ifdef EUCLEAN
    {EUCLEAN, 57},  // the file system found itself damaged: general failure of the medium
#endif
    {EBADF, 51},   // invalid handle
    {ENOSPC, 61},  // disk full, as a short write is
    {EDQUOT, 61},
};
// clang-format on

// The longest file name the system takes; longer names are cut, not refused.
constexpr size_t longest_name = 255;

// A 0x1A ends the text of a file edited elsewhere; it counts only within
// the last 256 bytes, nothing earlier is looked at.
constexpr int64_t end_of_text_window = 256;
constexpr char end_of_text = 0x1A;

ssize_t write_retrying(int fd, const void* buffer, size_t count) {
  ssize_t n;
  do n = file_calls.write(fd, buffer, count);
  while (n < 0 && errno == EINTR);
  return n;
}

}  // namespace

int open_file(const char* path, int flags, mode_t mode) {
  // O_NONBLOCK makes open() itself return at once; O_NOCTTY keeps a
  // terminal named as a file from becoming the program's own.
  int fd;
  do fd = file_calls.open(path, flags | O_NONBLOCK | O_NOCTTY, mode);
  while (fd < 0 && errno == EINTR);
  if (fd < 0) return -1;
  const int status_flags = file_calls.fcntl(fd, F_GETFL, 0);
  if (status_flags < 0 || file_calls.fcntl(fd, F_SETFL, status_flags & ~O_NONBLOCK) < 0) {
    const int error = errno;
    file_calls.close(fd);
    errno = error;
    return -1;
  }
  return fd;
}

ssize_t read_fully(int fd, void* buffer, size_t count) {
  auto* bytes = static_cast<char*>(buffer);
  size_t got = 0;
  while (got < count) {
    const ssize_t n = file_calls.read(fd, bytes + got, count - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  return static_cast<ssize_t>(got);
}

int file_error(int errno_value) {
  for (const FailureRow& row : failure_table) {
    if (row.errno_value == errno_value) return row.error;
  }
  return error_access_denied;
}

std::optional<std::string> disk_name(std::string_view name) {
  std::string disk(name.substr(0, longest_name));
  // A NUL would end the name early and write some other file.
  if (disk.empty() || disk.find_first_of(std::string_view("*?\0", 3)) != std::string::npos) return std::nullopt;
  for (char& c : disk) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return disk;
}

}  // namespace detail

// ---- TextFile ----

TextFile::TextFile(Console& console) : console_(console) {}

TextFile::~TextFile() {
  if (fd_ < 0) return;
  if (created_ && regular_) detail::file_calls.ftruncate(fd_, position_);
  detail::file_calls.close(fd_);
  console_.set_open_file(nullptr);
}

namespace {

// What the user reads beside the error number: which file could not be
// written, with its full name, so a parent can find the folder.
std::string unwritable_explanation(const std::string& name) {
  std::string path = name;
  std::error_code failed;
  const std::filesystem::path folder = std::filesystem::current_path(failed);
  if (!name.empty() && name.front() != '/' && !failed) path = (folder / name).string();
  return "Die Datei für die falschen Antworten kann nicht geschrieben werden: " + path;
}

}  // namespace

void TextFile::fail(int error, Where where) { console_.stop_with_error(error, unwritable_explanation(path_), where); }

void TextFile::create(std::string_view name, Where where) { open(name, true, where); }

void TextFile::append(std::string_view name, Where where) { open(name, false, where); }

void TextFile::open(std::string_view name, bool create, Where where) {
  close(where);  // one file at a time
  const std::optional<std::string> disk = detail::disk_name(name);
  path_ = disk.value_or(std::string(name));
  if (!disk) fail(error_file_name, where);

  // O_TRUNC empties an existing file as it is opened; if the open fails,
  // the earlier content is still all there.
  const int flags = O_CLOEXEC | O_CREAT | (create ? O_WRONLY | O_TRUNC : O_RDWR);
  const int fd = detail::open_file(disk->c_str(), flags, 0666);
  if (fd < 0) fail(detail::file_error(errno), where);
  fd_ = fd;
  created_ = create;
  position_ = 0;
  console_.set_open_file(this);  // from here on, an error stop closes it

  struct ::stat status {};
  if (detail::file_calls.fstat(fd_, &status) != 0) fail(detail::file_error(errno), where);
  regular_ = S_ISREG(status.st_mode);
  if (create) return;

  const off_t size = detail::file_calls.lseek(fd_, 0, SEEK_END);
  if (size < 0) fail(detail::file_error(errno), where);
  const int64_t start = std::max<int64_t>(0, size - detail::end_of_text_window);
  if (detail::file_calls.lseek(fd_, start, SEEK_SET) < 0) fail(detail::file_error(errno), where);
  std::array<char, detail::end_of_text_window> tail{};
  const ssize_t got = detail::read_fully(fd_, tail.data(), static_cast<size_t>(size - start));
  if (got < 0) fail(detail::file_error(errno), where);
  const char* mark = static_cast<const char*>(std::memchr(tail.data(), detail::end_of_text, static_cast<size_t>(got)));
  position_ = mark ? start + (mark - tail.data()) : size;
  if (detail::file_calls.lseek(fd_, position_, SEEK_SET) < 0) fail(detail::file_error(errno), where);
}

void TextFile::write_bytes(std::string_view bytes, Where where) {
  if (bytes.empty()) return;
  const ssize_t n = detail::write_retrying(fd_, bytes.data(), bytes.size());
  if (n < 0) fail(detail::file_error(errno), where);
  position_ += n;
  if (static_cast<size_t>(n) < bytes.size()) fail(error_disk_full, where);
}

void TextFile::write_line(std::string_view text, Where where) {
  if (fd_ < 0) fail(detail::file_error(EBADF), where);
  // Two plain writes with no buffer in between: each is with the operating
  // system before the next step of the program.
  write_bytes(text, where);
  write_bytes("\r\n", where);
}

void TextFile::close(Where where) {
  if (fd_ < 0) return;
  // Forget the file before anything can fail, so that the error stop's own
  // close finds nothing left to do.
  const int fd = fd_;
  fd_ = -1;
  console_.set_open_file(nullptr);
  int error = 0;
  if (created_ && regular_ && detail::file_calls.ftruncate(fd, position_) != 0) error = detail::file_error(errno);
  // The descriptor is gone after close even when it reports a failure.
  if (detail::file_calls.close(fd) != 0 && error == 0) error = detail::file_error(errno);
  if (error != 0) fail(error, where);
}

// ---- WrongAnswerLog ----

namespace {

constexpr int rule_length = 80;
constexpr std::string_view double_rule_char = "═"_cp437;
constexpr std::string_view single_rule_char = "─"_cp437;
constexpr std::string_view header_heading = "NACHFOLGENDE AUFGABEN WURDEN NICHT RICHTIG GELÖST:"_cp437;
constexpr std::string_view wrong_label = "   FALSCHE ANTWORTEN: ";
constexpr std::string_view right_label = "  RICHTIGE ANTWORTEN: ";

}  // namespace

WrongAnswerLog::WrongAnswerLog(Console& console, std::string_view file_name)
    : console_(console), file_name_(file_name) {}

void WrongAnswerLog::write_header(std::string_view title, int empty_lines, Where where) {
  const std::string double_rule = console_.repeat_char(rule_length, double_rule_char, where);
  const std::string single_rule = console_.repeat_char(rule_length, single_rule_char, where);
  TextFile file(console_);
  file.create(file_name_, where);
  file.write_line(double_rule, where);
  file.write_line("", where);
  file.write_line(title, where);
  for (int i = 0; i < empty_lines; ++i) file.write_line("", where);
  file.write_line(single_rule, where);
  file.write_line("", where);
  file.write_line(header_heading, where);
  file.write_line(single_rule, where);
  file.write_line("", where);
  file.close(where);
}

void WrongAnswerLog::append_line(std::string_view text, Where where) {
  TextFile file(console_);
  file.append(file_name_, where);
  file.write_line(text, where);
  file.close(where);
}

void WrongAnswerLog::write_footer(long wrong, long right, Where where) {
  const std::string double_rule = console_.repeat_char(rule_length, double_rule_char, where);
  const std::string single_rule = console_.repeat_char(rule_length, single_rule_char, where);
  TextFile file(console_);
  file.append(file_name_, where);
  file.write_line("", where);
  file.write_line(single_rule, where);
  file.write_line(std::string(wrong_label) + number_text(static_cast<double>(wrong)), where);
  file.write_line(std::string(right_label) + number_text(static_cast<double>(right)), where);
  file.write_line(single_rule, where);
  file.write_line("", where);
  file.write_line(double_rule, where);
  file.write_line("", where);
  file.close(where);
}

// ---- number_text ----

std::string number_text(double value) {
  // Below ten million every digit is shown; from there on the number is
  // printed as single precision holds it, to 7 significant digits.
  constexpr double all_digits_below = 1e7;
  const double whole = std::nearbyint(value);
  const char* sign = std::signbit(whole) && whole != 0 ? "-" : " ";
  if (std::fabs(whole) < all_digits_below) {
    return sign + std::to_string(static_cast<long>(std::fabs(whole)));
  }
  std::array<char, 32> buffer{};
  std::snprintf(buffer.data(), buffer.size(), "%.6E", static_cast<double>(std::fabs(static_cast<float>(value))));
  const std::string_view printed(buffer.data());  // "1.234568E+07"
  const size_t e = printed.find('E');
  std::string mantissa(printed.substr(0, e));
  while (mantissa.back() == '0') mantissa.pop_back();
  if (mantissa.back() == '.') mantissa.pop_back();
  const int exponent = std::atoi(buffer.data() + e + 1);
  return sign + mantissa + "E+" + std::to_string(exponent);
}

}  // namespace drills
