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
#include "services/explanations.h"
#include "services/font.h"
#include "services/log_format.h"

namespace drills {

namespace detail {

namespace {

// The longest file name the system takes; longer names are cut, not refused.
constexpr size_t longest_name = 255;

// A 0x1A ends the text of a file edited elsewhere; it counts only within
// the last 256 bytes, nothing earlier is looked at.
constexpr int64_t end_of_text_window = 256;
constexpr char end_of_text = 0x1A;

}  // namespace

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
  if (created_ && regular_) file_calls.ftruncate(fd_, position_);
  file_calls.close(fd_);
  console_.set_open_file(nullptr);
}

void TextFile::fail(int error, Where where) { console_.stop_with_file_error(error, full_path(path_), where); }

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
  const int fd = open_file_trusting_links(disk->c_str(), flags, 0666);
  if (fd < 0) fail(file_error(errno), where);
  fd_ = fd;
  created_ = create;
  position_ = 0;
  end_ = 0;
  console_.set_open_file(this);  // from here on, an error stop closes it

  struct ::stat status {};
  if (file_calls.fstat(fd_, &status) != 0) fail(file_error(errno), where);
  regular_ = S_ISREG(status.st_mode);
  if (create) return;

  const off_t size = file_calls.lseek(fd_, 0, SEEK_END);
  if (size < 0) fail(file_error(errno), where);
  const int64_t start = std::max<int64_t>(0, size - detail::end_of_text_window);
  if (file_calls.lseek(fd_, start, SEEK_SET) < 0) fail(file_error(errno), where);
  std::array<char, detail::end_of_text_window> tail{};
  const ssize_t got = read_fully(fd_, tail.data(), static_cast<size_t>(size - start));
  if (got < 0) fail(file_error(errno), where);
  const char* mark = static_cast<const char*>(std::memchr(tail.data(), detail::end_of_text, static_cast<size_t>(got)));
  position_ = mark ? start + (mark - tail.data()) : size;
  end_ = size;
  if (file_calls.lseek(fd_, position_, SEEK_SET) < 0) fail(file_error(errno), where);
}

void TextFile::write_line(std::string_view text, Where where) {
  if (fd_ < 0) fail(file_error(EBADF), where);
  // Text and line end in one write, with no buffer in between: the line is
  // with the operating system before the next step of the program, and a
  // kill never leaves half of it.
  std::string line;
  line.reserve(text.size() + log_format::line_end.size());
  line.append(text).append(log_format::line_end);
  const ssize_t n = write_retrying(fd_, line.data(), line.size());
  if (n < 0) fail(file_error(errno), where);
  if (static_cast<size_t>(n) < line.size()) {
    // A full disk took part of the line: the log keeps whole lines only.
    // Where the line went past the end of the file, the part is cut off
    // again; where it overwrote bytes behind an end-of-text mark, cutting
    // would lose them, so it stays.
    if (regular_ && position_ >= end_) file_calls.ftruncate(fd_, position_);
    fail(error_disk_full, where);
  }
  position_ += n;
  end_ = std::max(end_, position_);
}

void TextFile::close(Where where) {
  if (fd_ < 0) return;
  // Forget the file before anything can fail, so that the error stop's own
  // close finds nothing left to do.
  const int fd = fd_;
  fd_ = -1;
  console_.set_open_file(nullptr);
  int error = 0;
  if (created_ && regular_ && file_calls.ftruncate(fd, position_) != 0) error = file_error(errno);
  // The descriptor is gone after close even when it reports a failure.
  if (file_calls.close(fd) != 0 && error == 0) error = file_error(errno);
  // Where the platform keeps files only once told (the browser's storage),
  // the line is not written until it has them.
  if (error == 0) {
    if (const int kept = console_.platform().file_closed(path_)) error = file_error(kept);
  }
  if (error != 0) fail(error, where);
}

// ---- WrongAnswerLog ----

namespace {

using log_format::double_rule_char;
using log_format::right_label;
using log_format::rule_length;
using log_format::single_rule_char;
using log_format::wrong_label;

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
  file.write_line(log_format::heading, where);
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
