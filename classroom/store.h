// What the class server keeps: teachers and their sessions, classes with
// their children and devices, and the runs the devices send. One interface;
// open_store() picks SQLite or PostgreSQL by the database URL.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "classroom/log_format.h"
#include "classroom/sql.h"
#include "classroom/text.h"

namespace drills::classroom {

struct TimeSpan;   // classroom/urls.h
struct WeekPoint;  // classroom/svg.h

struct Teacher {
  int64_t id = 0;
  std::string name;
  std::string password_hash;  // empty where not asked for
};

struct ClassInfo {
  int64_t id = 0;
  int64_t teacher_id = 0;
  std::string name;
  std::string teacher_name;
};

struct ClassSummary {
  int64_t id = 0;
  std::string name;
  int64_t children = 0;
  int64_t runs = 0;
  std::optional<Millis> last_run;
};

struct Child {
  int64_t id = 0;
  int64_t class_id = 0;
  std::string name;
};

struct Device {
  int64_t id = 0;
  Millis joined = 0;
  std::optional<Millis> last_upload;
  std::optional<Millis> revoked;
  int64_t runs = 0;
  std::string name{};  // as the device or the teacher named it; empty for none
};

// A device's token, once checked: the device and the one class it sends for.
struct DeviceAuth {
  int64_t device_id = 0;
  int64_t class_id = 0;
};

struct NewRun {
  std::string uuid;  // lower case
  int64_t child_id = 0;
  Drill drill = Drill::dayquiz;
  Millis started = 0;
  Millis ended = 0;
  Millis received = 0;
  std::string log;         // the bytes as the drill wrote them
  std::vector<int> wrong;  // the questions of the log's lines, in order
  // How it ended (run_end: the log, or the device where the log cannot
  // tell).
  bool finished = true;
  int ended_after = question_count;
  // The keys pressed, in order, where the device sent them (valid_answers).
  std::vector<Answer> answers{};
};

enum class AddRun {
  created,      // stored now
  existing,     // the same run was stored before
  conflict,     // another run is stored under this run id
  wrong_child,  // the child is not in the device's class
};

struct Run {
  int64_t id = 0;
  std::string uuid;
  int64_t child_id = 0;
  std::string child_name;
  Drill drill = Drill::dayquiz;
  Millis started = 0;
  Millis ended = 0;
  Millis received = 0;
  std::vector<int> wrong;
  std::string log;       // only where asked for
  bool finished = true;  // false when the child ended the run early (ESC)
  int ended_after = 0;   // the last question the run reached (1-9)
};

struct DrillSummary {
  int64_t runs = 0;
  std::optional<Millis> last_ended;
  std::vector<int> last_wrong;  // the last run's wrong answers, in order
  int64_t wrong_total = 0;
  bool last_finished = true;  // of the last run
  int last_ended_after = 0;
  // The last few runs (up to 10), oldest first, without logs: the trend.
  std::vector<Run> recent{};
};

struct ChildSummary {
  Child child;
  std::array<DrillSummary, 2> drills;  // by all_drills
};

// How one question of a drill went in a class.
struct QuestionTally {
  int64_t children = 0;  // how many children answered it wrongly at least once
  int64_t times = 0;     // how often it was answered wrongly in all
};

struct RunLog {
  int64_t class_id = 0;
  Drill drill = Drill::dayquiz;
  std::string bytes;
};

// What a batch's upload came to (RunWriter, Store::add_runs).
struct RunOutcome {
  enum class Kind {
    created,         // stored now
    existing,        // the same run was stored before (costs no quota)
    conflict,        // another run is stored under this run id
    wrong_child,     // the child is not in the device's class
    unknown_device,  // no device has this token (ever, or any more: its class deleted)
    revoked,         // the teacher revoked the device: refused for good
    quota,           // the device sent too much: try again in retry_after
    unavailable,     // storage failed; nothing of it stored (message German)
  };
  Kind kind = Kind::unavailable;
  Millis retry_after = 0;  // quota: how long to wait
  std::string message;     // unavailable
  // created: the class it went to and its id there (for the live pages).
  int64_t class_id = 0;
  int64_t run_id = 0;
};

// One upload as the device sent it: its token's hash and the run.
struct PendingRun {
  std::string token_hash;
  NewRun run;  // `received` is the time the quota counts with
};

// Each device's uploads: a burst, then one run every refill interval, at
// most a day's cap (days in UTC). Kept in the database, so that every
// server process charges the same bucket.
inline constexpr int64_t quota_burst = 100;
inline constexpr Millis quota_refill = 10 * 1000;
inline constexpr int64_t quota_per_day = 1000;

// Whether a login attempt may be checked now, or in how long.
struct LoginGate {
  bool allowed = false;
  Millis wait = 0;
};

// A teacher's session ends after this long unused, or this long after it
// began; a teacher has at most this many, a new one ends the oldest.
inline constexpr Millis session_idle = 2 * 60 * 60 * 1000;
inline constexpr Millis session_absolute = 12 * 60 * 60 * 1000;
inline constexpr int64_t sessions_per_teacher = 10;
// Use renews the idle time, written at most this often per session (not
// one write per request).
inline constexpr Millis session_touch = 60 * 1000;

struct ChildOfTeacher {
  ClassInfo class_info;
  Child child;
};

// A place in a child's runs, newest first: (ended, id).
struct RunCursor {
  Millis ended = 0;
  int64_t id = 0;
  bool operator==(const RunCursor&) const = default;
};

// Where a child's page starts: the newest runs, or those just older than
// `older_than`, or those just newer than `newer_than`.
struct RunPageRequest {
  std::optional<RunCursor> older_than;
  std::optional<RunCursor> newer_than;
  size_t size = 50;
};

struct RunPage {
  std::vector<Run> runs;           // newest first
  std::optional<RunCursor> older;  // where there are older runs: the request for them
  std::optional<RunCursor> newer;  // where there are newer runs
};

// A place in a class's runs for exports: by child (in class order), then
// end.
struct ClassRunCursor {
  int64_t position = 0;
  int64_t child_id = 0;
  Millis ended = 0;
  int64_t run_id = 0;
};

struct RunPiece {
  std::vector<Run> runs;
  std::optional<ClassRunCursor> next;  // none: that was the last piece
};

// What a device's token is to the server.
enum class TokenState {
  unknown,  // no device has it (never had, or its class was deleted)
  revoked,  // the teacher revoked the device
  active,
};

enum class ShareResult {
  shared,           // the colleague sees and manages the class now
  already,          // she did before (or owns it)
  unknown_teacher,  // no teacher of that name
  not_allowed,      // the class is not there or not the sharer's
};

// A teacher as the administrator's list shows her.
struct TeacherEntry {
  int64_t id = 0;
  std::string name;
  Millis created = 0;
  int64_t own_classes = 0;     // those she owns
  int64_t shared_classes = 0;  // those shared with her
};

// A device's name: blanks around it dropped, at most this many characters,
// cleaned like the names of children (clean_name). An empty name stays
// empty (the pages number such devices).
inline constexpr size_t max_device_name_length = 40;
std::optional<std::string> clean_device_name(std::string_view name, std::string& error);

// Which runs a chart counts: those of one drill that ended in the span.
struct DrillTally {
  std::array<QuestionTally, question_count> tally{};
  int64_t children_played = 0;  // children with a run in the span
  int64_t children_total = 0;   // children in the class
};

// A run as the weeks count it: when it ended, its wrong answers, whether
// it was finished.
struct RunMark {
  Millis ended = 0;
  int64_t wrong = 0;
  bool finished = true;
};

// The weeks of the span up to `now` (as weeks_of), each with the marks
// that ended in it: the weeks' chart from child_marks or class_marks.
std::vector<WeekPoint> week_points(const std::vector<RunMark>& marks, const TimeSpan& span, Millis now);

// Which keys were pressed for each question of a drill: counts[q - 1][k - 1]
// for question q and key k ("1"-"7" for dayquiz, "1"-"3" for sumquiz).
struct AnswerTally {
  std::array<std::array<int64_t, 7>, question_count> counts{};
};

class Store {
 public:
  virtual ~Store() = default;

  // Throws StorageUnavailable while the database does not answer.
  virtual void check() = 0;

  virtual int64_t teacher_count() = 0;
  // None when the name is taken.
  virtual std::optional<int64_t> add_teacher(const std::string& name, const std::string& password_hash, Millis now) = 0;
  // Also ends the teacher's sessions. False for an unknown name.
  virtual bool set_password(const std::string& name, const std::string& password_hash) = 0;
  virtual std::optional<Teacher> find_teacher(const std::string& name) = 0;
  // Every teacher by name, for the administrator.
  virtual std::vector<TeacherEntry> teacher_list() = 0;
  // Removes the teacher with her sessions. Each class she owns passes to a
  // colleague it is shared with (the one who joined it first; the class's
  // name gets the removed teacher's name added where the colleague has a
  // class of that name); a class shared with nobody is deleted with its
  // children, devices and runs. False for an unknown name.
  virtual bool remove_teacher(const std::string& name) = 0;

  // Old: start_session and use_session keep the idle and absolute limits.
  virtual void add_session(const std::string& token_hash, int64_t teacher_id, Millis expires) = 0;
  // Old: see use_session.
  virtual std::optional<Teacher> session_teacher(const std::string& token_hash, Millis now) = 0;
  virtual void delete_session(const std::string& token_hash) = 0;

  // A new session of the teacher; beyond sessions_per_teacher the oldest
  // ones end.
  virtual void start_session(const std::string& token_hash, int64_t teacher_id, Millis now) = 0;
  // The session's teacher, while it is neither idle nor too old; renews the
  // idle time (written at most once per session_touch).
  virtual std::optional<Teacher> use_session(const std::string& token_hash, Millis now) = 0;
  // Ends every session of the teacher ("log out everywhere").
  virtual void delete_sessions_of(int64_t teacher_id) = 0;

  // Counts a login attempt from `address_key` ("address:IP") before its
  // password is checked, and says whether it may be checked now. The check
  // and the count are one atomic step in the database, shared by every
  // process. The count is forgotten after a quiet time.
  virtual LoginGate begin_login_attempt(const std::string& address_key, Millis now) = 0;
  // The password was right: the address starts again with no attempts.
  virtual void login_succeeded(const std::string& address_key) = 0;

  // None when the teacher has a class of that name. The children's names
  // must be distinct.
  virtual std::optional<int64_t> add_class(int64_t teacher_id, const std::string& name,
                                           const std::vector<std::string>& children, const std::string& join_hash,
                                           Millis now) = 0;
  // Her own classes and those shared with her, by name.
  virtual std::vector<ClassSummary> classes_of(int64_t teacher_id) = 0;
  // Lets `other_name` see and manage the class; `teacher_id` is its owner
  // or a colleague it is shared with.
  virtual ShareResult share_class(int64_t class_id, int64_t teacher_id, const std::string& other_name) = 0;
  // Ends the sharing with `other_name` (also a colleague leaving herself);
  // the owner cannot be removed. False where nothing was shared or the
  // class is not `teacher_id`'s.
  virtual bool unshare_class(int64_t class_id, int64_t teacher_id, const std::string& other_name) = 0;
  // The owner first, then the colleagues in the order they joined (no
  // password hashes). Empty for an unknown class.
  virtual std::vector<Teacher> teachers_of_class(int64_t class_id) = 0;
  // Old: the finders that take the teacher answer only for her classes
  // (her own and those shared with her).
  virtual std::optional<ClassInfo> find_class(int64_t class_id) = 0;
  // None where the class is not there or not the teacher's (the same);
  // a class shared with her is hers too.
  virtual std::optional<ClassInfo> find_class(int64_t class_id, int64_t teacher_id) = 0;
  virtual std::vector<ClassInfo> classes_named(const std::string& name) = 0;
  virtual void set_join_hash(int64_t class_id, const std::string& join_hash) = 0;
  virtual std::optional<ClassInfo> class_by_join_hash(const std::string& join_hash) = 0;
  virtual void delete_class(int64_t class_id) = 0;
  virtual void delete_classes_of(int64_t teacher_id) = 0;

  virtual std::vector<Child> children_of(int64_t class_id) = 0;
  // Old: see find_child(child_id, teacher_id).
  virtual std::optional<Child> find_child(int64_t child_id) = 0;
  // The child with its class, where the class is the teacher's.
  virtual std::optional<ChildOfTeacher> find_child(int64_t child_id, int64_t teacher_id) = 0;
  // False when the class has a child of that name.
  virtual bool add_child(int64_t class_id, const std::string& name) = 0;
  virtual void delete_child(int64_t child_id) = 0;

  virtual void add_device(int64_t class_id, const std::string& token_hash, Millis now) = 0;
  // `name` as clean_device_name left it.
  virtual void add_device(int64_t class_id, const std::string& token_hash, Millis now, const std::string& name) = 0;
  // None for an unknown or revoked token.
  virtual std::optional<DeviceAuth> device_by_token(const std::string& token_hash) = 0;
  // Tells a revoked token from one the server does not know.
  virtual TokenState token_state(const std::string& token_hash) = 0;
  // False where the device is not in the teacher's class. `name` as
  // clean_device_name left it; a revoked device keeps its name too.
  virtual bool rename_device(int64_t class_id, int64_t teacher_id, int64_t device_id, const std::string& name) = 0;
  virtual std::vector<Device> devices_of(int64_t class_id) = 0;
  // Old: see revoke_device(class_id, teacher_id, device_id, now).
  virtual void revoke_device(int64_t class_id, int64_t device_id, Millis now) = 0;
  // False where the device is not in the teacher's class (or was revoked).
  virtual bool revoke_device(int64_t class_id, int64_t teacher_id, int64_t device_id, Millis now) = 0;

  // Old: uploads go through RunWriter (add_runs), which commits many at
  // once and keeps the quota. One transaction: the run and its wrong
  // answers together, or nothing.
  virtual AddRun add_run(const DeviceAuth& device, const NewRun& run) = 0;
  // A batch of uploads in one transaction: the devices looked up, each
  // device's quota charged, the runs and all their wrong answers stored.
  // One outcome per upload, in order. Throws StorageUnavailable where the
  // commit fails (nothing of the batch stored).
  virtual std::vector<RunOutcome> add_runs(const std::vector<PendingRun>& batch) = 0;
  // Each child's count, wrong answers, last run and (in `recent`) the last
  // `recent_runs` runs of each drill, oldest first, without logs.
  virtual std::vector<ChildSummary> class_overview(int64_t class_id) = 0;
  // Old: every run at once; see the paged runs_of_child. Newest first.
  virtual std::vector<Run> runs_of_child(int64_t child_id, bool with_logs) = 0;
  // One page of the child's runs, newest first, by (ended, id).
  virtual RunPage runs_of_child(int64_t child_id, const RunPageRequest& request, bool with_logs) = 0;
  // Old: every run at once; see the piecewise runs_of_class. By child (in
  // class order), then start.
  virtual std::vector<Run> runs_of_class(int64_t class_id) = 0;
  // Up to `count` runs of the class from `from` on (none: the start), by
  // child in class order, then (ended, id); for exports in pieces.
  virtual RunPiece runs_of_class(int64_t class_id, const std::optional<ClassRunCursor>& from, size_t count,
                                 bool with_logs) = 0;
  // Old: see run_log(run_id, teacher_id).
  virtual std::optional<RunLog> run_log(int64_t run_id) = 0;
  // None where the run is not in one of the teacher's classes.
  virtual std::optional<RunLog> run_log(int64_t run_id, int64_t teacher_id) = 0;
  virtual std::array<QuestionTally, question_count> drill_tally(int64_t class_id, Drill drill) = 0;
  // The chart of the drill's runs that ended in the span, with how many
  // children played then of how many in the class.
  virtual DrillTally drill_tally(int64_t class_id, Drill drill, const TimeSpan& span) = 0;
  // The keys pressed at each question in the drill's runs that ended in
  // the span (runs sent without keys count nowhere).
  virtual AnswerTally answer_tally(int64_t class_id, Drill drill, const TimeSpan& span) = 0;
  // The drill's runs of a child, or of a whole class, that ended in the
  // span, oldest first: only what the weeks count (week_points).
  virtual std::vector<RunMark> child_marks(int64_t child_id, Drill drill, const TimeSpan& span) = 0;
  virtual std::vector<RunMark> class_marks(int64_t class_id, Drill drill, const TimeSpan& span) = 0;

  // Deletes the runs that ended, or arrived, before `cutoff`, ended
  // sessions and login failures older than `failures_before`. Returns the
  // runs deleted.
  virtual int64_t delete_expired(Millis cutoff, Millis now, Millis failures_before) = 0;
};

// How many runs a summary's `recent` holds: the trend.
inline constexpr size_t recent_runs = 10;

struct StoreOptions {
  size_t connections = 8;  // at most this many open at once
};

// "sqlite:FILE" or "postgresql://…" (also "postgres://…"). Opens the
// database and brings its schema up to date; throws StorageError with a
// German message when that cannot be done.
std::unique_ptr<Store> open_store(const std::string& url, StoreOptions options = {});

// The schema version this program writes.
int schema_version();

}  // namespace drills::classroom
