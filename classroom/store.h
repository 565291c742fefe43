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
#include "classroom/text.h"

namespace drills::classroom {

// Storage failed in a way that passes (a full disk, a lost connection, a
// lock held too long): the request may be tried again. Nothing of the
// failed transaction is stored.
class StorageUnavailable : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Storage cannot be used at all (a bad URL, a schema too new); the message
// is German and meant for the administrator.
class StorageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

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

struct LoginFailures {
  int64_t count = 0;
  Millis last = 0;
};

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

  virtual void add_session(const std::string& token_hash, int64_t teacher_id, Millis expires) = 0;
  virtual std::optional<Teacher> session_teacher(const std::string& token_hash, Millis now) = 0;
  virtual void delete_session(const std::string& token_hash) = 0;

  // Login failures per key ("account:NAME", "address:IP"). A count whose
  // last failure lies `window` or more back starts again at one.
  virtual LoginFailures login_failures(const std::string& key) = 0;
  virtual int64_t add_login_failure(const std::string& key, Millis now, Millis window) = 0;
  virtual void clear_login_failures(const std::string& key) = 0;

  // None when the teacher has a class of that name. The children's names
  // must be distinct.
  virtual std::optional<int64_t> add_class(int64_t teacher_id, const std::string& name,
                                           const std::vector<std::string>& children, const std::string& join_hash,
                                           Millis now) = 0;
  virtual std::vector<ClassSummary> classes_of(int64_t teacher_id) = 0;
  virtual std::optional<ClassInfo> find_class(int64_t class_id) = 0;
  virtual std::vector<ClassInfo> classes_named(const std::string& name) = 0;
  virtual void set_join_hash(int64_t class_id, const std::string& join_hash) = 0;
  virtual std::optional<ClassInfo> class_by_join_hash(const std::string& join_hash) = 0;
  virtual void delete_class(int64_t class_id) = 0;
  virtual void delete_classes_of(int64_t teacher_id) = 0;

  virtual std::vector<Child> children_of(int64_t class_id) = 0;
  virtual std::optional<Child> find_child(int64_t child_id) = 0;
  // False when the class has a child of that name.
  virtual bool add_child(int64_t class_id, const std::string& name) = 0;
  virtual void delete_child(int64_t child_id) = 0;

  virtual void add_device(int64_t class_id, const std::string& token_hash, Millis now) = 0;
  // None for an unknown or revoked token.
  virtual std::optional<DeviceAuth> device_by_token(const std::string& token_hash) = 0;
  virtual std::vector<Device> devices_of(int64_t class_id) = 0;
  virtual void revoke_device(int64_t class_id, int64_t device_id, Millis now) = 0;

  // One transaction: the run and its wrong answers together, or nothing.
  virtual AddRun add_run(const DeviceAuth& device, const NewRun& run) = 0;
  virtual std::vector<ChildSummary> class_overview(int64_t class_id) = 0;
  // Newest first.
  virtual std::vector<Run> runs_of_child(int64_t child_id, bool with_logs) = 0;
  // By child (in class order), then start.
  virtual std::vector<Run> runs_of_class(int64_t class_id) = 0;
  virtual std::optional<RunLog> run_log(int64_t run_id) = 0;
  virtual std::array<QuestionTally, question_count> drill_tally(int64_t class_id, Drill drill) = 0;

  // Deletes the runs that ended, or arrived, before `cutoff`, ended
  // sessions and login failures older than `failures_before`. Returns the
  // runs deleted.
  virtual int64_t delete_expired(Millis cutoff, Millis now, Millis failures_before) = 0;
};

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
