// Sending a run's log to the class server, for schools whose computers run
// the desktop drills. The drill only puts the finished run into a queue
// folder, as the very request the server takes, and starts the sender
// (drills-send) in a session of its own without waiting for it. The sender
// posts the queue and keeps what it cannot send for later, so a server that
// is away or slow never holds up the drill's end or changes how it ended.
//
// The class comes from a configuration file: `server` and `token` (the
// class's device token) usually in the system's file, which serves every
// child's account, and `child` (the child's id in the class) in the user's
// own. Without a file that names a server nothing is queued or sent.
//
// A queued run keeps the token, class and child it was made for and goes
// only with that token: a computer that joins another class later still
// sends its waiting runs to the class they were played for.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace drills::desktop {

// The keys a drill took as answers in one run, and how far the run got
// (the drill's AnswerRecord, common/answer_record.h, as sent).
struct RunAnswers {
  struct Given {
    int question = 0;  // 1-9
    char key = 0;      // '1'-'7'
  };
  std::vector<Given> given;  // in the order they were pressed
  bool finished = false;     // all nine questions answered
  int ended_after = 0;       // the last question reached; 0 before the first

  // From a drill's record, without desktop/ depending on the drills.
  template <class Record>
  static RunAnswers of(const Record& record) {
    RunAnswers answers;
    for (const auto& answer : record.answers()) answers.given.push_back({answer.question, answer.key});
    answers.finished = record.finished();
    answers.ended_after = record.ended_after();
    return answers;
  }
};

struct ClassConfig {
  std::string server;      // "https://schule.example:8080", no "/" at the end
  std::string token;       // the device token the class's join gave
  long child = 0;          // the child's id in the class
  std::string class_name;  // "3b", for the messages; may be empty
};

struct ConfigRead {
  std::optional<ClassConfig> config;  // none: nothing is sent
  std::string problem;                // why a file that names a server is of no use; empty otherwise
};

// Each key from the user's own file ($XDG_CONFIG_HOME/drills/classroom.conf,
// default ~/.config/drills/classroom.conf) or else from the system's (the
// same under each folder of $XDG_CONFIG_DIRS, default /etc/xdg).
ConfigRead read_class_config();

// $XDG_STATE_HOME/drills/queue, default ~/.local/state/drills/queue; empty
// when there is no home folder.
std::string queue_folder();

struct Queued {
  std::optional<std::string> file;  // the queued run's file
  std::string failure;              // the cause, where it could not be queued
};

// Puts a finished run into `folder` (made, private to the user, where it is
// missing): one file, written whole under a temporary name and then renamed,
// so the sender never sees half of it. The file holds the config's token,
// class and child beside the request; `answers`, where given, go into the
// request beside the log.
Queued queue_run(const std::string& folder, const ClassConfig& config, std::string_view drill,
                 const std::string& log_bytes, std::chrono::system_clock::time_point started,
                 std::chrono::system_clock::time_point ended, const RunAnswers* answers = nullptr);

// The queued runs in the order they were queued.
std::vector<std::string> queued_runs(const std::string& folder);

// A queued run as the sender reads it back.
struct QueuedRun {
  std::string body;                  // the request, as posted
  std::optional<std::string> token;  // the token it was made under; none in a file queued before runs kept it
  std::string class_name;            // may be empty
  long child = 0;                    // 0 where the file does not say
};
// The run in a queued file's text; none for a text that is neither form.
std::optional<QueuedRun> read_queued_run(std::string_view text);

// Where the sender keeps runs the server will never take, inside the queue
// folder so that they stay private to the user and are not sent again.
inline constexpr std::string_view refused_folder = "refused";
// Runs whose token the server does not know (any more): a lost database,
// a revoked device. Kept, since the class may still want them.
inline constexpr std::string_view unknown_device_folder = "unknown-device";

// What follows a run for the class: where a configuration names a server,
// the run's log (its bytes as the drill wrote them) is queued and the sender
// started. The cause where a class is configured but the run could not be
// queued (the caller says it, and keeps the run for later); none otherwise.
// A configuration of no use and a sender that did not start are said here,
// in one line on standard error. Nothing here waits for the network.
std::optional<std::string> send_run_to_class(std::string_view drill, const std::string& log_bytes,
                                             std::chrono::system_clock::time_point started,
                                             std::chrono::system_clock::time_point ended,
                                             const RunAnswers* answers = nullptr);

// Starts the sender for `folder`, found beside the program or in the
// installed library folder, in a session of its own; it is not waited for.
// The cause where it could not be started.
std::optional<std::string> start_sender(const std::string& folder);

namespace detail {

// The keys of one file's text: `key = value` lines, `#` comments. Keys
// already in `into` are kept: the first file read wins.
struct ConfigKeys {
  std::optional<std::string> server, token, child, class_name;
};
void read_config_text(std::string_view text, ConfigKeys& into);
// The configuration the keys make, or the problem with them; none and no
// problem when no server is named.
ConfigRead config_of(const ConfigKeys& keys);

// The request body the server takes for a run; with `answers`, the keys
// given (`"answers": [{"question": 1, "key": "3"}, ...]`), `"finished"` and
// `"ended_after"` beside the log. Answers that would make the request
// larger than the server takes are left out, the log never.
std::string run_body(std::string_view run_id, std::string_view drill, long child, std::string_view started,
                     std::string_view ended, const std::string& log_bytes, const RunAnswers* answers = nullptr);
// The largest request the server takes.
inline constexpr size_t largest_request = 96 * 1024;
// A queued file's text: the run's token, class and child, then the request.
std::string queued_text(const ClassConfig& config, const std::string& body);
std::string base64(std::string_view bytes);
// RFC 3339 in UTC with milliseconds, as JavaScript's toISOString() writes.
std::string utc_time(std::chrono::system_clock::time_point t);
// A random (version 4) UUID; none where the system gives no random bytes.
std::optional<std::string> new_run_id();

}  // namespace detail

}  // namespace drills::desktop
