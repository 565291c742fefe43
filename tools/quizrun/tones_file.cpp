/*
 * Writes one tab-separated row per tone and holds back any write error until the end. open creates
 * the file, add appends rows and close reports the outcome. The first failed write is remembered
 * in write_errno_, after which add drops its rows, so the caller needs to look only at the results
 * of open and close.
 */
#include "tools/quizrun/tones_file.h"

#include <cerrno>
#include <charconv>
#include <cstring>

namespace drills::quizrun {

namespace {

constexpr char header[] = "start_unit\tdivisor\tsound_units\tsilent_units\n";

// errno after a failed write, never 0.
int failure() { return errno != 0 ? errno : EIO; }

}  // namespace

bool TonesFile::open(const std::string& path, std::string& error) {
  path_ = path;
  file_.reset(std::fopen(path.c_str(), "wb"));
  if (!file_) {
    error = path + ": " + std::strerror(errno);
    return false;
  }
  if (std::fputs(header, file_.get()) == EOF) write_errno_ = failure();
  return true;
}

void TonesFile::add(const ToneStart& tone) {
  if (!file_ || write_errno_ != 0) return;
  char row[64];  // four numbers of at most 20 digits and their separators
  char* p = row;
  auto put = [&p, &row](uint64_t value, char after) {
    p = std::to_chars(p, row + sizeof row - 1, value).ptr;
    *p++ = after;
  };
  put(tone.start_unit, '\t');
  put(tone.divisor, '\t');
  put(tone.sound_units, '\t');
  put(tone.silent_units, '\n');
  const auto length = static_cast<size_t>(p - row);
  if (std::fwrite(row, 1, length, file_.get()) != length) write_errno_ = failure();
}

bool TonesFile::close(std::string& error) {
  if (!file_) return true;
  if (std::fflush(file_.get()) != 0 && write_errno_ == 0) write_errno_ = failure();
  // release gives up the pointer so that the deleter cannot close the file a second time; this
  // runs even after a failed flush.
  if (std::fclose(file_.release()) != 0 && write_errno_ == 0) write_errno_ = failure();
  if (write_errno_ == 0) return true;
  error = path_ + ": " + std::strerror(write_errno_);
  return false;
}

}  // namespace drills::quizrun
