/*
 * Keeps a finished drill's log and gets it to the class, using nothing but files in the history
 * folder as memory between runs. After a run the log is read once, and the same bytes go first
 * into a dated copy and then to the class queue. If queueing fails, an empty mark file beside the
 * copy carries the run's details in its name, and the next drill's start reads the marks back and
 * retries. Copy names and mark names are both written and parsed here, so a change to either
 * format has to be made on both sides. Failures travel as text in the result structs and end as
 * lines on standard error.
 */
#include "desktop/run_log.h"

#include <fcntl.h>
#include <libintl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <utility>
#include <vector>

#include "desktop/class_queue.h"

#ifndef DRILLS_TEXT_DOMAIN
// Must be the same domain that use_user_language binds to its folder; with another one dgettext
// finds no catalog and the messages stay in English.
#define DRILLS_TEXT_DOMAIN "drills"
#endif

namespace drills::desktop {

namespace fs = std::filesystem;

namespace detail {

namespace {

// Runs in one minute before the copy gives up rather than count on.
constexpr int most_runs_a_minute = 1000;
// The two prefixes differ at their tenth character, '2' against '.', so no name can match both and
// the reader can tell by the prefix how many fields follow.
constexpr std::string_view mark_prefix = ".unqueued2.";
constexpr std::string_view old_mark_prefix = ".unqueued.";

// A variable set to the empty string counts as unset. The pointer belongs to the environment, so
// callers copy the text rather than keep it.
const char* env(const char* name) {
  const char* v = std::getenv(name);
  return v && *v ? v : nullptr;
}

// Takes the error number by value: callers must pass errno before another call can change it.
std::string cause(int error) { return std::strerror(error); }

}  // namespace

// Either `bytes` or `failure` is filled in, never both. An empty file is a successful read with
// empty bytes, so callers test for emptiness themselves.
LogRead read_log(const std::string& log) {
  LogRead read;
  std::string& failure = read.failure;
  // The file is opened first and examined through the descriptor, so what is checked is also what
  // is read, even if the name is replaced meanwhile. O_NONBLOCK lets the open of a FIFO without a
  // writer return at once, and O_NOCTTY keeps a terminal from becoming the controlling one.
  const int fd = ::open(log.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) {
    failure = cause(errno);
    return read;
  }
  std::string bytes;
  struct ::stat status {};
  if (::fstat(fd, &status) != 0) {
    failure = cause(errno);
  } else if (!S_ISREG(status.st_mode)) {
    failure = dgettext(DRILLS_TEXT_DOMAIN, "it is not an ordinary file");
  } else if (static_cast<uintmax_t>(status.st_size) > largest_log) {
    failure = dgettext(DRILLS_TEXT_DOMAIN, "it is far larger than a log");
  } else {
    char buffer[8192];
    for (;;) {
      const ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        failure = cause(errno);
        break;
      }
      if (n == 0) break;
      bytes.append(buffer, static_cast<size_t>(n));
      // The size from fstat may be out of date if the file is still growing, so the limit is
      // checked again here. Exactly 65536 bytes pass; the buffer can overshoot by at most one read
      // of 8192 before the loop gives up.
      if (bytes.size() > largest_log) {
        failure = dgettext(DRILLS_TEXT_DOMAIN, "it is far larger than a log");
        break;
      }
    }
  }
  ::close(fd);
  // A read that broke off halfway leaves `bytes` unset, so a partial log is neither copied nor
  // sent.
  if (failure.empty()) read.bytes = std::move(bytes);
  return read;
}

namespace {

// write may take fewer bytes than offered, so the loop goes on from `done` until nothing is left.
// On false, errno holds the cause.
bool write_all(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A write that returns 0 sets no errno; without this the caller would report a leftover
      // error.
      if (n == 0) errno = ENOSPC;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

// The folder, made private to the user where it is new: the logs say how a
// child did.
bool make_folder(const std::string& folder, std::string& failure) {
  std::error_code error;
  const fs::path path(folder);
  if (fs::is_directory(path, error)) return true;
  // An error here is not reported on its own: if the parent is missing, the mkdir below fails and
  // gives the cause. The parents get the default permissions, and just the last folder is made
  // with 0700.
  fs::create_directories(path.parent_path(), error);
  // EEXIST is no failure, as another drill may have made the folder since the check above. If
  // something other than a folder has the name, opening the copy in it fails later.
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    failure = cause(errno);
    return false;
  }
  return true;
}

// The extension keeps its dot, so stem and extension joined give the name back.
struct Split {
  std::string stem, extension;  // "TAGE", ".TXT"
};

// Splits at the last dot: "A.B.TXT" gives "A.B" and ".TXT". A name with no dot, or with its last
// dot in front, is all stem.
Split split(std::string_view name) {
  const size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {std::string(name), ""};
  return {std::string(name.substr(0, dot)), std::string(name.substr(dot))};
}

// The order of a copy among the copies of its log: its minute, then its
// count in that minute (1 for the first). None for any other name.
std::optional<std::pair<std::string, int>> copy_order(const std::string& name, const Split& log) {
  constexpr size_t stamp_length = 15;  // "2026-12-25-0930"
  const std::string prefix = log.stem + "-";
  // This check must come first, or the size_t subtractions below could wrap. For "TAGE.TXT" the
  // shortest copy name has 5 + 15 + 4 = 24 characters.
  if (name.size() < prefix.size() + stamp_length + log.extension.size()) return std::nullopt;
  if (name.compare(0, prefix.size(), prefix) != 0) return std::nullopt;
  if (name.compare(name.size() - log.extension.size(), log.extension.size(), log.extension) != 0) return std::nullopt;
  const std::string stamp = name.substr(prefix.size(), stamp_length);
  // The fields have fixed widths and run from year to minute, so comparing two stamps as text puts
  // them in order of time.
  for (size_t i = 0; i < stamp.size(); ++i) {
    const bool dash = i == 4 || i == 7 || i == 10;
    if (dash ? stamp[i] != '-' : (stamp[i] < '0' || stamp[i] > '9')) return std::nullopt;
  }
  const std::string rest =
      name.substr(prefix.size() + stamp_length, name.size() - prefix.size() - stamp_length - log.extension.size());
  if (rest.empty()) return std::pair{stamp, 1};
  // A count is a dash and one to four digits with no leading zero, which covers "-2" up to
  // "-1000", the last that keep_copy tries. It is returned as a number so that run 10 sorts after
  // run 9, which text would not do.
  if (rest.size() < 2 || rest.size() > 5 || rest[0] != '-' || rest[1] == '0') return std::nullopt;
  for (size_t i = 1; i < rest.size(); ++i) {
    if (rest[i] < '0' || rest[i] > '9') return std::nullopt;
  }
  return std::pair{stamp, std::atoi(rest.c_str() + 1)};
}

// Removes the oldest copies of the log past `keep`.
void prune(const std::string& folder, const Split& log, size_t keep) {
  std::vector<std::pair<std::pair<std::string, int>, std::string>> copies;
  std::error_code error;
  // A listing that breaks off ends the loop without harm: whatever is removed below still has at
  // least `keep` newer copies among those already seen.
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    const std::string name = it->path().filename().string();
    if (auto order = copy_order(name, log)) copies.emplace_back(std::move(*order), name);
  }
  if (copies.size() <= keep) return;
  std::sort(copies.begin(), copies.end());
  // With 103 copies and `keep` 100, i runs from 0 to 2 and the three oldest go. A failed unlink is
  // passed over; the copy is counted again at the next prune.
  for (size_t i = 0; i + keep < copies.size(); ++i) ::unlink((fs::path(folder) / copies[i].second).c_str());
}

}  // namespace

std::string history_folder() {
  // A relative XDG_DATA_HOME is ignored: it would put the history beside
  // wherever the drill was started, as other desktop programs do not.
  if (const char* data = env("XDG_DATA_HOME"); data && data[0] == '/') return std::string(data) + "/drills";
  const char* home = env("HOME");
  if (!home) {
    // getpwuid returns storage that a later call may overwrite, so `home` is turned into a string
    // before anything else asks for a user.
    const struct passwd* user = ::getpwuid(::getuid());
    if (user && user->pw_dir && user->pw_dir[0] == '/') home = user->pw_dir;
  }
  if (!home) return {};
  return std::string(home) + "/.local/share/drills";
}

std::string copy_name(std::string_view log_name, const std::tm& started, int count) {
  const Split parts = split(log_name);
  char stamp[64];
  // tm_year counts from 1900 and tm_mon from 0, so 126 and 11 become 2026 and 12. The zero padding
  // gives the 15 characters that copy_order expects after the dash.
  std::snprintf(stamp, sizeof stamp, "-%04d-%02d-%02d-%02d%02d", started.tm_year + 1900, started.tm_mon + 1,
                started.tm_mday, started.tm_hour, started.tm_min);
  std::string name = parts.stem + stamp;
  if (count > 1) name += "-" + std::to_string(count);
  return name + parts.extension;
}

// Tries the plain dated name, then -2, -3 and so on until one can be created. O_EXCL makes the
// check and the creation one step, so two drills ending in the same minute cannot take the same
// name.
Kept keep_copy(std::string_view log_name, const std::string& bytes, const std::string& folder, const std::tm& started,
               size_t keep) {
  Kept kept;
  if (!make_folder(folder, kept.failure)) return kept;
  for (int count = 1; count <= most_runs_a_minute; ++count) {
    const std::string copy = (fs::path(folder) / copy_name(log_name, started, count)).string();
    // Never over an earlier copy, nor through a link in its place.
    const int fd = ::open(copy.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    // Just a taken name leads to the next count; other errors end the attempt with their cause.
    if (fd < 0 && errno == EEXIST) continue;
    if (fd < 0) {
      kept.failure = cause(errno);
      return kept;
    }
    // On the disk before it counts as kept: a file system that finds out
    // only then that it is full says so here, and no empty copy stays.
    const bool written = write_all(fd, bytes) && ::fsync(fd) == 0;
    // Saved at once, because the close below may change errno.
    const int write_error = errno;
    // close stands first so that it runs even after a failed write and the descriptor is not
    // leaked. Its own error counts too, as some file systems report a failed write no earlier.
    if (::close(fd) != 0 || !written) {
      kept.failure = cause(written ? errno : write_error);
      ::unlink(copy.c_str());  // no half copy
      return kept;
    }
    kept.copy = copy;
    // Pruning waits until the new copy is on the disk, so a failed copy never costs an older one.
    // The new copy counts towards `keep`.
    prune(folder, split(log_name), keep);
    return kept;
  }
  kept.failure = cause(EEXIST);
  return kept;
}

namespace {

// Anything finer than a millisecond is dropped, so a time read back from a mark can differ
// slightly from the run's own.
int64_t milliseconds(Clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
}

std::optional<Clock::time_point> time_of(std::string_view digits) {
  // Checked before stoll, which throws on text without digits or on a number too large for it; 15
  // digits fit.
  if (digits.empty() || digits.size() > 15 ||
      !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  return Clock::time_point(
      std::chrono::duration_cast<Clock::duration>(std::chrono::milliseconds(std::stoll(std::string(digits)))));
}

}  // namespace

// The copy's name goes last because it contains dots itself. The fields before it must hold none,
// since the reader splits at them. Without a token the older form is written and the child is left
// out.
std::string unqueued_mark(const Unqueued& run) {
  const std::string times =
      run.drill + "." + std::to_string(milliseconds(run.started)) + "." + std::to_string(milliseconds(run.ended)) + ".";
  if (!run.token) return std::string(old_mark_prefix) + times + run.copy_name;
  return std::string(mark_prefix) + times + std::to_string(run.child) + "." + *run.token + "." + run.copy_name;
}

std::optional<Unqueued> read_unqueued_mark(std::string_view name) {
  const bool with_token = name.starts_with(mark_prefix);
  if (!with_token && !name.starts_with(old_mark_prefix)) return std::nullopt;
  name.remove_prefix(with_token ? mark_prefix.size() : old_mark_prefix.size());
  std::string_view parts[5];
  // Cuts three or five fields off the front, each ended by a dot; what remains is the copy's name,
  // dots included. For ".unqueued.dayquiz.1000.61000.TAGE-2026-12-25-0930.TXT" the fields are
  // "dayquiz", "1000" and "61000".
  for (size_t i = 0; i < (with_token ? 5u : 3u); ++i) {
    const size_t dot = name.find('.');
    if (dot == std::string_view::npos) return std::nullopt;
    parts[i] = name.substr(0, dot);
    name.remove_prefix(dot + 1);
  }
  std::optional<std::string> token;
  long child = 0;
  if (with_token) {
    const auto digits = [](std::string_view s) {
      // At most 18 digits, so that stol cannot run out of range where long has 64 bits.
      return !s.empty() && s.size() <= 18 &&
             std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    const bool token_text = !parts[4].empty() && std::all_of(parts[4].begin(), parts[4].end(), [](char c) {
      return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    });
    if (!digits(parts[3]) || !token_text) return std::nullopt;
    child = std::stol(std::string(parts[3]));
    token = std::string(parts[4]);
  }
  const auto started = time_of(parts[1]), ended = time_of(parts[2]);
  // Only a drill's name and a plain name in the folder: nothing that leads
  // out of it.
  const bool drill =
      !parts[0].empty() && std::all_of(parts[0].begin(), parts[0].end(), [](char c) { return c >= 'a' && c <= 'z'; });
  // The name is later joined to the history folder and opened, so a slash or a leading dot, and
  // with it "..", makes the mark unreadable.
  if (!drill || !started || !ended || name.empty() || name.front() == '.' || name.find('/') != std::string_view::npos)
    return std::nullopt;
  return Unqueued{std::string(parts[0]), *started, *ended, std::string(name), token, child};
}

}  // namespace detail

void after_run(const Run& run) {
  if (!run.log) return;
  const std::string drill(run.drill);
  const std::string folder = detail::history_folder();
  // For the messages alone, so that they can name a place even when there is no home; nothing is
  // written to it.
  const std::string place = folder.empty() ? std::string("~/.local/share/drills") : folder;
  const auto no_copy = [&](const std::string& failure) {
    std::fprintf(stderr, dgettext(DRILLS_TEXT_DOMAIN, "%s: no copy of the log %s was kept in %s: %s\n"), drill.c_str(),
                 run.log->c_str(), place.c_str(), failure.c_str());
  };
  const detail::LogRead read = detail::read_log(*run.log);
  if (!read.bytes) {
    no_copy(read.failure);
    return;
  }
  // Every log starts with its header: an empty one is what a full disk
  // left, and a copy of it would keep nothing.
  if (read.bytes->empty()) {
    no_copy(dgettext(DRILLS_TEXT_DOMAIN, "it is empty"));
    return;
  }
  detail::Kept kept;
  if (folder.empty()) {
    kept.failure = dgettext(DRILLS_TEXT_DOMAIN, "there is no home folder");
  } else {
    // The copy is dated in local time, as the user reads it, while a mark holds milliseconds since
    // 1970 and does not depend on the time zone.
    const std::time_t start = Clock::to_time_t(run.started);
    std::tm local{};
    ::localtime_r(&start, &local);
    kept = detail::keep_copy(fs::path(*run.log).filename().string(), *read.bytes, folder, local, history_length);
  }
  // A failed copy does not end the function: the bytes are in memory and can still go to the
  // class.
  if (!kept.copy) no_copy(kept.failure);
  const std::optional<std::string> not_queued =
      send_run_to_class(run.drill, *read.bytes, run.started, run.ended, run.answers);
  if (!not_queued) return;
  // Marked beside its copy, the run goes to the class at the next start,
  // with the token and child it was played under.
  bool marked = false;
  const ConfigRead config = read_class_config();
  // Without a copy there would be nothing to send later, and without a configuration no token or
  // child to record, so in both cases no mark is made.
  if (kept.copy && config.config) {
    const std::string mark = (fs::path(folder) / detail::unqueued_mark({drill, run.started, run.ended,
                                                                        fs::path(*kept.copy).filename().string(),
                                                                        config.config->token, config.config->child}))
                                 .string();
    const int fd = ::open(mark.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    // Creating the file is the whole work, as the name holds the data. The message below promises
    // a later try just when this succeeded.
    marked = fd >= 0 && ::close(fd) == 0;
  }
  std::fprintf(stderr,
               marked ? dgettext(DRILLS_TEXT_DOMAIN,
                                 "%s: the log is not sent to the class: %s; it is queued from the history at the next "
                                 "start\n")
                      : dgettext(DRILLS_TEXT_DOMAIN, "%s: the log is not sent to the class: %s\n"),
               drill.c_str(), not_queued->c_str());
}

void before_run(std::string_view drill) {
  const std::string folder = detail::history_folder();
  if (folder.empty()) return;
  // The marks are gathered before any is handled, so the folder is not changed while it is being
  // listed, and they can be sorted.
  std::vector<std::pair<std::string, detail::Unqueued>> marks;
  std::error_code error;
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    const std::string name = it->path().filename().string();
    if (auto run = detail::read_unqueued_mark(name)) marks.emplace_back(name, std::move(*run));
  }
  if (marks.empty()) return;
  const ConfigRead config = read_class_config();
  if (!config.config) return;  // the marks wait for a class
  const std::string queue = queue_folder();
  if (queue.empty()) return;
  // Earliest end first, so the runs enter the queue in the order they were finished.
  std::sort(marks.begin(), marks.end(), [](const auto& a, const auto& b) { return a.second.ended < b.second.ended; });
  const std::string name(drill);
  bool any = false;
  for (const auto& [mark, run] : marks) {
    const std::string copy = (fs::path(folder) / run.copy_name).string();
    const detail::LogRead read = detail::read_log(copy);
    if (!read.bytes) {
      // The copy itself has gone (removed, or past the last 100): nothing
      // is left to send.
      std::error_code gone;
      if (!fs::exists(fs::symlink_status(copy, gone)) && !gone) ::unlink((fs::path(folder) / mark).c_str());
      continue;
    }
    // Never under the class the computer has joined since.
    ClassConfig played_for = *config.config;
    // An older mark has no token, so its run goes out under the present configuration. Otherwise
    // token and child come from the mark, and the configured class name is cleared because it may
    // not belong to that token.
    if (run.token) {
      played_for.token = *run.token;
      played_for.child = run.child;
      played_for.class_name.clear();
    }
    // The mark is removed after this has succeeded, not before: a program stopped in between
    // queues the run again at the next start instead of losing it.
    const Queued queued = queue_run(queue, played_for, run.drill, *read.bytes, run.started, run.ended);
    if (!queued.file) {
      std::fprintf(stderr, dgettext(DRILLS_TEXT_DOMAIN, "%s: the log %s from the history is still not queued: %s\n"),
                   name.c_str(), copy.c_str(), queued.failure.c_str());
      // The remaining marks stay for the next start. Runs queued earlier in this loop still get
      // the sender started below.
      break;  // the next ones would fail alike
    }
    ::unlink((fs::path(folder) / mark).c_str());
    any = true;
    std::fprintf(stderr, dgettext(DRILLS_TEXT_DOMAIN, "%s: the log %s from the history is queued for the class now\n"),
                 name.c_str(), copy.c_str());
  }
  if (!any) return;
  // One start serves the whole queue. If it fails, the queued runs stay where they are and just a
  // message is written.
  if (const auto failure = start_sender(queue)) {
    std::fprintf(stderr, dgettext(DRILLS_TEXT_DOMAIN, "%s: the log waits in the queue; the sender did not start: %s\n"),
                 name.c_str(), failure->c_str());
  }
}

}  // namespace drills::desktop
