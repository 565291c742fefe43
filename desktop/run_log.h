// What happens to a run's log once the drill has ended, on the desktop: the
// log itself (TAGE.TXT, BOLMAR.TXT) stays as the drill wrote it, and a dated
// copy of the same bytes is kept in the user's data folder, the last 100 of
// each drill. Nothing here may change how the drill ended: a failure is said
// in one line on standard error, and the program ends as it would have.
#pragma once

#include <chrono>
#include <cstddef>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

#include "desktop/class_queue.h"

namespace drills::desktop {

using Clock = std::chrono::system_clock;

// One run of a drill as it ended.
struct Run {
  std::string_view drill;               // "dayquiz", for the messages
  std::optional<std::string> log;       // the log the run wrote last, as the drill named it; none: no log
  Clock::time_point started, ended;     // the run's start and end
  const RunAnswers* answers = nullptr;  // the keys the drill took; none: not known
};

// Everything that follows a run: the copy in the history, and the log sent
// to the class where a class is configured (desktop/class_queue.h). The log
// is read once; the copy and the queue get the same bytes. A run that could
// not be queued (a full home) is marked beside its copy and queued by the
// next drill's start.
void after_run(const Run& run);

// What comes before a run: the runs marked as not queued go into the queue
// now, each said in one line on standard error, and the sender is started
// for them. Nothing here waits for the network.
void before_run(std::string_view drill);

// How many copies of each drill's log the history keeps.
inline constexpr size_t history_length = 100;

// A log is some kilobytes; the class server takes at most 64 KiB. A name
// that leads to more is not a drill's log: it is neither copied nor sent.
inline constexpr size_t largest_log = 64 * 1024;

namespace detail {

// The history folder: $XDG_DATA_HOME/drills, or ~/.local/share/drills where
// that is unset or not a full path; empty when there is no home either.
std::string history_folder();

// The copy's name for a log and a run's start in local time:
// "TAGE.TXT" at 2026-12-25 09:30 is "TAGE-2026-12-25-0930.TXT", and the
// `count`th run of the same minute (from 2) "TAGE-2026-12-25-0930-2.TXT".
std::string copy_name(std::string_view log_name, const std::tm& started, int count);

// The bytes of the log, at most largest_log, read without waiting on
// something that is not a file (a FIFO left in its place); none with the
// cause.
struct LogRead {
  std::optional<std::string> bytes;
  std::string failure;
};
LogRead read_log(const std::string& log);

// Writes the log's `bytes` into `folder` (made, private to the user, when
// missing) under the dated name of `log_name`, never over an earlier copy,
// and then removes the oldest copies of that log past `keep`. Files in the
// folder that are not copies of this log are never touched. The copy's
// path, or none with the cause; a copy that fails leaves no file.
struct Kept {
  std::optional<std::string> copy;
  std::string failure;
};
Kept keep_copy(std::string_view log_name, const std::string& bytes, const std::string& folder, const std::tm& started,
               size_t keep);

// A run not queued for the class is marked by an empty file beside its
// copy, so that marking needs no room on a full disk: its name holds the
// rest, ".unqueued2.dayquiz.STARTED.ENDED.CHILD.TOKEN.COPY" (times in
// milliseconds since 1970), so that it is queued for the child and class it
// was played for. Marks made before they kept the token,
// ".unqueued.dayquiz.STARTED.ENDED.COPY", are read too and queued with the
// configured token.
struct Unqueued {
  std::string drill;
  Clock::time_point started, ended;
  std::string copy_name;
  std::optional<std::string> token;  // none in an older mark
  long child = 0;
};
std::string unqueued_mark(const Unqueued& run);
std::optional<Unqueued> read_unqueued_mark(std::string_view name);

}  // namespace detail

}  // namespace drills::desktop
