/*
 * Carries out the server's storage operations as SQL over a bounded pool of database connections.
 * open_store turns a URL into an opener for SQLite or PostgreSQL and builds the store, whose
 * constructor migrates the schema before anything else can run. After that, each operation leases
 * a connection, runs its statements inside one transaction, turns the rows into plain structs,
 * commits, and hands the connection back when the lease ends. The pool is the one piece of state
 * that threads share, and it does its own locking. Results that depend on a conflict or a missing
 * row are read from whether a statement returned rows.
 */
#include "classroom/store.h"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>

#include "classroom/schema.h"
#include "classroom/sql.h"

namespace drills::classroom {

// A null cell reads as 0, which lets a SUM over no runs come out as a zero total. Text that does
// not parse, or a number beyond the range of long long, becomes a StorageError. The cell lookup
// stands outside the try, so a column index past the end throws std::out_of_range instead.
int64_t SqlRow::integer(size_t column) const {
  const auto& cell = cells_.at(column);
  if (!cell) return 0;
  try {
    return std::stoll(*cell);
  } catch (const std::exception&) {
    throw StorageError("SQL: keine Zahl in Spalte " + std::to_string(column));
  }
}

// Keeps null apart from a real 0, for columns where "never happened" matters, such as a last
// upload or a revocation time.
std::optional<int64_t> SqlRow::maybe_integer(size_t column) const {
  if (is_null(column)) return std::nullopt;
  return integer(column);
}

// The result refers into this row, or to one shared empty string for null, so it must not be kept
// longer than the row. Null and empty text look the same to the caller.
const std::string& SqlRow::text(size_t column) const {
  static const std::string empty;
  const auto& cell = cells_.at(column);
  return cell ? *cell : empty;
}

int schema_version() { return latest_schema_version(); }

namespace {

// Connections are opened when first needed and kept; one that is lost is
// dropped and the next request opens a new one. A thread waits for a free
// connection at most this long before its request fails (and is retried).
constexpr auto pool_wait = std::chrono::seconds(20);

// The pool's invariant is that open_count_ covers idle and leased connections together, plus those
// being opened right now, and does not exceed limit_. With a limit of 8, three idle and five
// leased connections leave no room for a ninth, but the three idle ones can still be handed out.
class ConnectionPool {
 public:
  using Opener = std::function<std::unique_ptr<SqlConnection>()>;

  // A limit of 0 is raised to 1; otherwise acquire could never be satisfied and would run into its
  // timeout each time.
  ConnectionPool(Opener open, size_t limit) : open_(std::move(open)), limit_(limit < 1 ? 1 : limit) {}

  // Owns a connection for the length of a scope and returns it on every way out, exceptions
  // included. It can be neither copied nor moved, so a connection is given back exactly once;
  // acquire can still return one because the object is built directly in the caller's variable. It
  // refers to the pool, which must outlive it.
  class Lease {
   public:
    Lease(ConnectionPool& pool, std::unique_ptr<SqlConnection> connection)
        : pool_(pool), connection_(std::move(connection)) {}
    ~Lease() { pool_.give_back(std::move(connection_)); }
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;
    SqlConnection& operator*() { return *connection_; }

   private:
    ConnectionPool& pool_;
    std::unique_ptr<SqlConnection> connection_;
  };

  // Prefers an idle connection, opens a new one while the limit allows it, and otherwise waits for
  // give_back to signal.
  Lease acquire() {
    std::unique_lock lock(mutex_);
    // The condition is tested before the first wait and after each wake-up, so a free connection
    // costs no delay and a spurious wake-up does no harm. False means that the time ran out with
    // the condition still unmet.
    if (!ready_.wait_for(lock, pool_wait, [&] { return !idle_.empty() || open_count_ < limit_; })) {
      throw StorageUnavailable("Alle Datenbankverbindungen sind belegt.");
    }
    if (!idle_.empty()) {
      auto connection = std::move(idle_.back());
      idle_.pop_back();
      return Lease(*this, std::move(connection));
    }
    // The place is reserved before the lock is released, because opening may be slow and must not
    // block other threads. With a limit of 8 and 7 open, the count becomes 8 at once, and a second
    // thread arriving during the opening waits instead of opening a ninth.
    ++open_count_;
    lock.unlock();
    try {
      return Lease(*this, open_());
    } catch (...) {
      // Opening failed, so the reserved place is given up under the lock and one waiting thread is
      // woken to try in its stead. Without this, each failed attempt would shrink the pool for
      // good.
      lock.lock();
      --open_count_;
      ready_.notify_one();
      throw;
    }
  }

 private:
  // Reached from the destructor of Lease. A usable connection becomes idle; a broken one is not
  // kept and its place is freed. Either outcome satisfies the condition in acquire, hence the
  // notification in both cases.
  void give_back(std::unique_ptr<SqlConnection> connection) {
    std::lock_guard lock(mutex_);
    if (connection && !connection->broken()) {
      idle_.push_back(std::move(connection));
    } else {
      --open_count_;
    }
    ready_.notify_one();
  }

  Opener open_;
  size_t limit_;
  std::mutex mutex_;
  std::condition_variable ready_;
  std::vector<std::unique_ptr<SqlConnection>> idle_;  // guarded by mutex_
  size_t open_count_ = 0;                             // guarded by mutex_; idle and leased
};

// A stored name that drill_from_name does not know raises StorageError, which fails the whole read
// rather than leaving out the row.
Drill drill_of(const std::string& name) {
  auto drill = drill_from_name(name);
  if (!drill) throw StorageError("Unbekannte Übung in der Datenbank: " + name);
  return *drill;
}

// Position of a drill in ChildSummary::drills: dayquiz is 0 and anything else is 1, so a third
// drill would need a change here, in the array's size and in both_drills.
size_t drill_index(Drill drill) { return drill == Drill::dayquiz ? 0 : 1; }

// Reads the columns by position, so it fits only rows selected with class_columns; the order there
// and here must change together.
ClassInfo class_info(const SqlRow& row) { return {row.integer(0), row.integer(1), row.text(2), row.text(3)}; }

// The drills as a table of their names, to join each child with both.
constexpr std::string_view both_drills = "(SELECT 'dayquiz' AS drill UNION ALL SELECT 'sumquiz') d";

// Ends in a space so that callers can append their WHERE clause directly.
constexpr std::string_view class_columns =
    "SELECT c.id, c.teacher_id, c.name, t.name FROM classes c JOIN teachers t ON t.id = c.teacher_id ";

// Public methods pass a lambda to read or write and do all their work on the connection it
// receives. A lambda must not call another public method: that would lease a second connection and
// start a separate transaction, and with a pool of one it would wait for itself until the timeout.
// Shared queries are therefore static helpers that take the connection.
class SqlStore final : public Store {
  // Each operation is one transaction on a connection of the pool: it
  // commits, or rolls back on any failure.
  template <class F>
  auto transact(bool write, F&& work) {
    // Declared first so that it is destroyed last: the connection returns to the pool only after
    // the commit or rollback is done.
    auto lease = pool_.acquire();
    SqlConnection& connection = *lease;
    // Stands outside the try, so a transaction that could not be started is not rolled back.
    connection.begin(write);
    try {
      // The result is stored before the commit, so `work` must return a value; a lambda returning
      // void would not compile. This is why operations without a result still return what their
      // query gave.
      auto result = work(connection);
      // Inside the try, so that a failing commit also leads to the rollback and the caller never
      // gets a result that was not committed.
      connection.commit();
      return result;
    } catch (...) {
      connection.rollback();
      throw;
    }
  }
  template <class F>
  auto read(F&& work) {
    return transact(false, std::forward<F>(work));
  }
  template <class F>
  auto write(F&& work) {
    return transact(true, std::forward<F>(work));
  }

 public:
  // The migration runs on the first pooled connection, outside transact, and an exception from it
  // means that no store comes into being. The lease ends with the constructor, which leaves that
  // connection idle for the first request.
  SqlStore(ConnectionPool::Opener open, size_t connections) : pool_(std::move(open), connections) {
    auto lease = pool_.acquire();
    migrate(*lease);
  }

  // Needs no table, so it tests just the connection and the transaction around it. The answer is
  // unused; failure shows as an exception.
  void check() override {
    read([](SqlConnection& c) { return c.query("SELECT 1"); });
  }

  int64_t teacher_count() override {
    return read([](SqlConnection& c) { return c.query("SELECT COUNT(*) FROM teachers").at(0).integer(0); });
  }

  // The insert itself decides whether the name is free: on a conflict it does nothing and
  // RETURNING yields no row. Checking with a SELECT first would leave a gap in which two requests
  // could both find the name unused.
  std::optional<int64_t> add_teacher(const std::string& name, const std::string& password_hash, Millis now) override {
    return write([&](SqlConnection& c) -> std::optional<int64_t> {
      auto rows = c.query(
          "INSERT INTO teachers (name, password_hash, created) VALUES ($1, $2, $3) "
          "ON CONFLICT (name) DO NOTHING RETURNING id",
          {name, password_hash, now});
      if (rows.empty()) return std::nullopt;
      return rows.front().integer(0);
    });
  }

  // The update returns the teacher's id, which the deletion of sessions then uses. Both share one
  // transaction, so a new password is never stored while the old sessions live on.
  bool set_password(const std::string& name, const std::string& password_hash) override {
    return write([&](SqlConnection& c) {
      auto rows = c.query("UPDATE teachers SET password_hash = $2 WHERE name = $1 RETURNING id", {name, password_hash});
      if (rows.empty()) return false;
      c.query("DELETE FROM sessions WHERE teacher_id = $1", {rows.front().integer(0)});
      return true;
    });
  }

  std::optional<Teacher> find_teacher(const std::string& name) override {
    return read([&](SqlConnection& c) -> std::optional<Teacher> {
      auto rows = c.query("SELECT id, name, password_hash FROM teachers WHERE name = $1", {name});
      if (rows.empty()) return std::nullopt;
      return Teacher{rows.front().integer(0), rows.front().text(1), rows.front().text(2)};
    });
  }

  void add_session(const std::string& token_hash, int64_t teacher_id, Millis expires) override {
    write([&](SqlConnection& c) {
      return c.query("INSERT INTO sessions (token_hash, teacher_id, expires) VALUES ($1, $2, $3)",
                     {token_hash, teacher_id, expires});
    });
  }

  // A session whose expiry equals `now` no longer counts, which matches delete_expired, where
  // `expires <= now` is removed. The password hash is not selected and stays empty in the result.
  std::optional<Teacher> session_teacher(const std::string& token_hash, Millis now) override {
    return read([&](SqlConnection& c) -> std::optional<Teacher> {
      auto rows = c.query(
          "SELECT t.id, t.name FROM sessions s JOIN teachers t ON t.id = s.teacher_id "
          "WHERE s.token_hash = $1 AND s.expires > $2",
          {token_hash, now});
      if (rows.empty()) return std::nullopt;
      return Teacher{rows.front().integer(0), rows.front().text(1), ""};
    });
  }

  void delete_session(const std::string& token_hash) override {
    write([&](SqlConnection& c) { return c.query("DELETE FROM sessions WHERE token_hash = $1", {token_hash}); });
  }

  // No row means no failures and gives the default zeros. The window is not applied here: an old
  // count is returned as stored, with its time, for the caller to judge.
  LoginFailures login_failures(const std::string& key) override {
    return read([&](SqlConnection& c) {
      auto rows = c.query("SELECT failures, last_failure FROM login_failures WHERE subject = $1", {key});
      if (rows.empty()) return LoginFailures{};
      return LoginFailures{rows.front().integer(0), rows.front().integer(1)};
    });
  }

  // Counts in a single statement, so failures arriving together are not lost between a read and a
  // write. The third parameter is the latest time that counts as old: with now 5000 and window
  // 1000 it is 4000, so a last failure at 4000 restarts the count at 1, while one at 4001 adds to
  // it. Each failure also moves last_failure to now, so the window runs from the latest failure,
  // not the first.
  int64_t add_login_failure(const std::string& key, Millis now, Millis window) override {
    return write([&](SqlConnection& c) {
      return c
          .query(
              "INSERT INTO login_failures (subject, failures, last_failure) VALUES ($1, 1, $2) "
              "ON CONFLICT (subject) DO UPDATE SET "
              "failures = CASE WHEN login_failures.last_failure <= $3 THEN 1 ELSE login_failures.failures + 1 END, "
              "last_failure = $2 RETURNING failures",
              {key, now, now - window})
          .at(0)
          .integer(0);
    });
  }

  void clear_login_failures(const std::string& key) override {
    write([&](SqlConnection& c) { return c.query("DELETE FROM login_failures WHERE subject = $1", {key}); });
  }

  // The class and its children are stored together or not at all. A taken class name ends quietly
  // with no value, but a repeated child name makes its insert fail, and the exception rolls the
  // class back too.
  std::optional<int64_t> add_class(int64_t teacher_id, const std::string& name,
                                   const std::vector<std::string>& children, const std::string& join_hash,
                                   Millis now) override {
    return write([&](SqlConnection& c) -> std::optional<int64_t> {
      auto rows = c.query(
          "INSERT INTO classes (teacher_id, name, join_hash, created) VALUES ($1, $2, $3, $4) "
          "ON CONFLICT (teacher_id, name) DO NOTHING RETURNING id",
          {teacher_id, name, join_hash, now});
      if (rows.empty()) return std::nullopt;
      int64_t class_id = rows.front().integer(0);
      // Positions follow the order of the list and start at 1, since the counter is raised before
      // use. add_child continues from the highest one.
      int64_t position = 0;
      for (const auto& child : children) {
        c.query("INSERT INTO children (class_id, name, position) VALUES ($1, $2, $3)", {class_id, child, ++position});
      }
      return class_id;
    });
  }

  // The counts are separate subqueries because joining children and runs in one go would multiply
  // them: 3 children and 4 runs would give 12 rows. A class without runs has a null MAX, which
  // maybe_integer keeps as no value.
  std::vector<ClassSummary> classes_of(int64_t teacher_id) override {
    return read([&](SqlConnection& c) {
      std::vector<ClassSummary> classes;
      for (const auto& row : c.query("SELECT c.id, c.name, "
                                     "(SELECT COUNT(*) FROM children k WHERE k.class_id = c.id), "
                                     "(SELECT COUNT(*) FROM runs r WHERE r.class_id = c.id), "
                                     "(SELECT MAX(r.ended) FROM runs r WHERE r.class_id = c.id) "
                                     "FROM classes c WHERE c.teacher_id = $1 ORDER BY c.name, c.id",
                                     {teacher_id})) {
        classes.push_back({row.integer(0), row.text(1), row.integer(2), row.integer(3), row.maybe_integer(4)});
      }
      return classes;
    });
  }

  std::optional<ClassInfo> find_class(int64_t class_id) override {
    return read([&](SqlConnection& c) -> std::optional<ClassInfo> {
      auto rows = c.query(std::string(class_columns) + "WHERE c.id = $1", {class_id});
      if (rows.empty()) return std::nullopt;
      return class_info(rows.front());
    });
  }

  // A class name is unique only per teacher, so several classes may match; the teacher's name in
  // each result tells them apart.
  std::vector<ClassInfo> classes_named(const std::string& name) override {
    return read([&](SqlConnection& c) {
      std::vector<ClassInfo> classes;
      for (const auto& row : c.query(std::string(class_columns) + "WHERE c.name = $1 ORDER BY t.name", {name})) {
        classes.push_back(class_info(row));
      }
      return classes;
    });
  }

  // Overwrites the old hash, so class_by_join_hash no longer finds the class by it. An unknown
  // class id changes nothing and raises no error.
  void set_join_hash(int64_t class_id, const std::string& join_hash) override {
    write([&](SqlConnection& c) {
      return c.query("UPDATE classes SET join_hash = $2 WHERE id = $1", {class_id, join_hash});
    });
  }

  std::optional<ClassInfo> class_by_join_hash(const std::string& join_hash) override {
    return read([&](SqlConnection& c) -> std::optional<ClassInfo> {
      auto rows = c.query(std::string(class_columns) + "WHERE c.join_hash = $1", {join_hash});
      if (rows.empty()) return std::nullopt;
      return class_info(rows.front());
    });
  }

  void delete_class(int64_t class_id) override {
    write([&](SqlConnection& c) { return c.query("DELETE FROM classes WHERE id = $1", {class_id}); });
  }

  void delete_classes_of(int64_t teacher_id) override {
    write([&](SqlConnection& c) { return c.query("DELETE FROM classes WHERE teacher_id = $1", {teacher_id}); });
  }

  std::vector<Child> children_of(int64_t class_id) override {
    return read([&](SqlConnection& c) { return children(c, class_id); });
  }

  std::optional<Child> find_child(int64_t child_id) override {
    return read([&](SqlConnection& c) -> std::optional<Child> {
      auto rows = c.query("SELECT id, class_id, name FROM children WHERE id = $1", {child_id});
      if (rows.empty()) return std::nullopt;
      return Child{rows.front().integer(0), rows.front().integer(1), rows.front().text(2)};
    });
  }

  // The new child goes to the end of the class: positions 1, 2 and 5 give 6, and an empty class
  // gives 1, because COALESCE replaces the null MAX. The aggregate yields one row even without
  // children, so an empty result can only mean that the name is taken.
  bool add_child(int64_t class_id, const std::string& name) override {
    return write([&](SqlConnection& c) {
      return !c.query(
                   "INSERT INTO children (class_id, name, position) "
                   "SELECT $1, $2, COALESCE(MAX(position), 0) + 1 FROM children WHERE class_id = $1 "
                   "ON CONFLICT (class_id, name) DO NOTHING RETURNING id",
                   {class_id, name})
                  .empty();
    });
  }

  void delete_child(int64_t child_id) override {
    write([&](SqlConnection& c) { return c.query("DELETE FROM children WHERE id = $1", {child_id}); });
  }

  void add_device(int64_t class_id, const std::string& token_hash, Millis now) override {
    write([&](SqlConnection& c) {
      return c.query("INSERT INTO devices (class_id, token_hash, joined) VALUES ($1, $2, $3)",
                     {class_id, token_hash, now});
    });
  }

  // The token is looked up on each call and revoked devices are filtered out, so a revocation
  // holds from the next lookup on.
  std::optional<DeviceAuth> device_by_token(const std::string& token_hash) override {
    return read([&](SqlConnection& c) -> std::optional<DeviceAuth> {
      auto rows = c.query("SELECT id, class_id FROM devices WHERE token_hash = $1 AND revoked IS NULL", {token_hash});
      if (rows.empty()) return std::nullopt;
      return DeviceAuth{rows.front().integer(0), rows.front().integer(1)};
    });
  }

  // Revoked devices are listed too, with their time of revocation. The subquery gives 0 for a
  // device without runs, where an inner join would drop it.
  std::vector<Device> devices_of(int64_t class_id) override {
    return read([&](SqlConnection& c) {
      std::vector<Device> devices;
      for (const auto& row : c.query("SELECT d.id, d.joined, d.last_upload, d.revoked, "
                                     "(SELECT COUNT(*) FROM runs r WHERE r.device_id = d.id) "
                                     "FROM devices d WHERE d.class_id = $1 ORDER BY d.id",
                                     {class_id})) {
        devices.push_back({row.integer(0), row.integer(1), row.maybe_integer(2), row.maybe_integer(3), row.integer(4)});
      }
      return devices;
    });
  }

  // The class id in the condition keeps a device of another class from being revoked through this
  // one. Requiring a null `revoked` preserves the first time when the call is repeated.
  void revoke_device(int64_t class_id, int64_t device_id, Millis now) override {
    write([&](SqlConnection& c) {
      return c.query("UPDATE devices SET revoked = $3 WHERE id = $2 AND class_id = $1 AND revoked IS NULL",
                     {class_id, device_id, now});
    });
  }

  // Can be repeated with the same run: the uuid decides whether it is new, and a resend is
  // answered with `existing` without writing anything.
  AddRun add_run(const DeviceAuth& device, const NewRun& run) override {
    return write([&](SqlConnection& c) {
      // An unknown child gets the same answer as one of another class. The check shares the
      // transaction with the insert and comes first, so a refused run leaves no trace.
      auto child = c.query("SELECT class_id FROM children WHERE id = $1", {run.child_id});
      if (child.empty() || child.front().integer(0) != device.class_id) return AddRun::wrong_child;
      const std::string drill(drill_name(run.drill));
      auto inserted = c.query(
          "INSERT INTO runs (uuid, class_id, child_id, device_id, drill, started, ended, received, wrong_count, log) "
          "VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10) ON CONFLICT (uuid) DO NOTHING RETURNING id",
          {run.uuid, device.class_id, run.child_id, device.device_id, drill, run.started, run.ended, run.received,
           static_cast<int64_t>(run.wrong.size()), SqlValue::blob(run.log)});
      if (inserted.empty()) {
        // Stored before: by this device's earlier send (the answer was
        // lost), or by a send at the same time, which committed first.
        auto stored =
            c.query("SELECT class_id, child_id, drill, started, ended, log FROM runs WHERE uuid = $1", {run.uuid});
        // The insert met this uuid, yet no row can be read back. With nothing to compare, the run
        // must not be reported as stored.
        if (stored.empty()) return AddRun::conflict;
        const auto& row = stored.front();
        // Compares what the run itself consists of. The time of receipt differs on each send and
        // is left out, as is the device, so the same run sent by another device of the class also
        // counts as existing.
        bool same = row.integer(0) == device.class_id && row.integer(1) == run.child_id && row.text(2) == drill &&
                    row.integer(3) == run.started && row.integer(4) == run.ended && row.text(5) == run.log;
        return same ? AddRun::existing : AddRun::conflict;
      }
      int64_t run_id = inserted.front().integer(0);
      int64_t position = 0;
      // A question may occur more than once, and the position keeps each occurrence and its order:
      // wrong answers 7, 3, 7 become rows (1, 7), (2, 3), (3, 7), matching the wrong_count of 3
      // stored with the run.
      for (int question : run.wrong) {
        c.query("INSERT INTO wrong_answers (run_id, position, question) VALUES ($1, $2, $3)",
                {run_id, ++position, question});
      }
      // Reached only for a newly stored run, so a resend does not move the device's last upload.
      c.query("UPDATE devices SET last_upload = $2 WHERE id = $1", {device.device_id, run.received});
      return AddRun::created;
    });
  }

  // Builds one summary per child in class order, then fills it from two queries over the whole
  // class, so the number of statements does not grow with the number of children.
  std::vector<ChildSummary> class_overview(int64_t class_id) override {
    return read([&](SqlConnection& c) {
      std::vector<ChildSummary> summaries;
      std::map<int64_t, size_t> index;
      for (auto& child : children(c, class_id)) {
        // The size before the push is the place this child is about to take.
        index[child.id] = summaries.size();
        summaries.push_back({std::move(child), {}});
      }
      // Finds the summary for a row that starts with child id and drill name. The pointer stays
      // valid because `summaries` no longer grows. A child missing from the first query gives null
      // and its rows are skipped.
      auto summary_of = [&](const SqlRow& row) -> DrillSummary* {
        auto found = index.find(row.integer(0));
        if (found == index.end()) return nullptr;
        return &summaries[found->second].drills[drill_index(drill_of(row.text(1)))];
      };
      // Per child and drill, from the index on (child_id, drill, ended,
      // wrong_count) alone; then each one's last run, one index step each.
      for (const auto& row : c.query("SELECT k.id, d.drill, COUNT(r.ended), SUM(r.wrong_count), MAX(r.ended) "
                                     "FROM children k CROSS JOIN " +
                                         std::string(both_drills) +
                                         " LEFT JOIN runs r ON r.child_id = k.id AND r.drill = d.drill "
                                         "WHERE k.class_id = $1 GROUP BY k.id, d.drill",
                                     {class_id})) {
        if (auto* summary = summary_of(row)) {
          // The cross join yields two rows per child, and the left join keeps a drill never run,
          // with nulls for the run. COUNT(r.ended) skips the null and gives 0, where COUNT(*)
          // would give 1; the null SUM reads as 0 and the null MAX as no value.
          summary->runs = row.integer(2);
          summary->wrong_total = row.integer(3);
          summary->last_ended = row.maybe_integer(4);
        }
      }
      // The inner query picks the run that ended last, and the higher id when two ended at the
      // same time. The join then drops runs without wrong answers, so an empty last_wrong can mean
      // a faultless last run or none at all; `runs` tells which.
      for (const auto& row : c.query("SELECT l.child_id, l.drill, w.question FROM ("
                                     " SELECT k.id AS child_id, d.drill AS drill, ("
                                     "  SELECT r.id FROM runs r WHERE r.child_id = k.id AND r.drill = d.drill"
                                     "  ORDER BY r.ended DESC, r.id DESC LIMIT 1) AS run_id"
                                     " FROM children k CROSS JOIN " +
                                         std::string(both_drills) +
                                         " WHERE k.class_id = $1) l "
                                         "JOIN wrong_answers w ON w.run_id = l.run_id "
                                         "ORDER BY l.child_id, l.drill, w.position",
                                     {class_id})) {
        if (auto* summary = summary_of(row)) summary->last_wrong.push_back(static_cast<int>(row.integer(2)));
      }
      return summaries;
    });
  }

  // Without logs, a constant takes the place of the log column, so column 8 exists either way and
  // the stored logs are not fetched.
  std::vector<Run> runs_of_child(int64_t child_id, bool with_logs) override {
    return read([&](SqlConnection& c) {
      return runs(c, with_logs ? "r.log" : "''", "r.child_id = $1", "r.started DESC, r.id DESC", child_id);
    });
  }

  // Can sort by k.position because the first statement in `runs` joins the children.
  std::vector<Run> runs_of_class(int64_t class_id) override {
    return read([&](SqlConnection& c) {
      return runs(c, "''", "r.class_id = $1", "k.position, k.id, r.started, r.id", class_id);
    });
  }

  std::optional<RunLog> run_log(int64_t run_id) override {
    return read([&](SqlConnection& c) -> std::optional<RunLog> {
      auto rows = c.query("SELECT class_id, drill, log FROM runs WHERE id = $1", {run_id});
      if (rows.empty()) return std::nullopt;
      return RunLog{rows.front().integer(0), drill_of(rows.front().text(1)), rows.front().text(2)};
    });
  }

  // Question n is kept at index n - 1, and questions nobody missed stay at zero. If one child
  // misses question 5 three times and another misses it once, tally[4] becomes 2 children and 4
  // times.
  std::array<QuestionTally, question_count> drill_tally(int64_t class_id, Drill drill) override {
    return read([&](SqlConnection& c) {
      std::array<QuestionTally, question_count> tally{};
      for (const auto& row : c.query("SELECT w.question, COUNT(DISTINCT r.child_id), COUNT(*) "
                                     "FROM runs r JOIN wrong_answers w ON w.run_id = r.id "
                                     "WHERE r.class_id = $1 AND r.drill = $2 GROUP BY w.question",
                                     {class_id, drill_name(drill)})) {
        auto question = row.integer(0);
        // Guards the array index: a stored question outside 1 to question_count is passed over.
        if (question >= 1 && question <= question_count) {
          tally[static_cast<size_t>(question - 1)] = {row.integer(1), row.integer(2)};
        }
      }
      return tally;
    });
  }

  // A run goes if either of its times is before the cutoff, so one that arrived recently but ended
  // long ago is deleted as well. RETURNING gives one row per deleted run, which supplies the
  // count; removed sessions and login failures are not counted.
  int64_t delete_expired(Millis cutoff, Millis now, Millis failures_before) override {
    return write([&](SqlConnection& c) {
      auto deleted = c.query("DELETE FROM runs WHERE ended < $1 OR received < $1 RETURNING id", {cutoff});
      c.query("DELETE FROM sessions WHERE expires <= $1", {now});
      c.query("DELETE FROM login_failures WHERE last_failure < $1", {failures_before});
      return static_cast<int64_t>(deleted.size());
    });
  }

 private:
  // Takes the connection so that class_overview can use it within its own transaction. The id
  // settles the order of equal positions.
  static std::vector<Child> children(SqlConnection& c, int64_t class_id) {
    std::vector<Child> list;
    for (const auto& row :
         c.query("SELECT id, class_id, name FROM children WHERE class_id = $1 ORDER BY position, id", {class_id})) {
      list.push_back({row.integer(0), row.integer(1), row.text(2)});
    }
    return list;
  }

  // Runs and their wrong answers, selected by `where` on runs r (joined to
  // children k), in `order`; the statements are fixed texts of this file.
  static std::vector<Run> runs(SqlConnection& c, std::string_view log, std::string_view where, std::string_view order,
                               int64_t key) {
    // Loads the runs first and their wrong answers in a second query, then joins the two through
    // `index`. One query with a join would repeat each run, log included, for each wrong answer.
    std::vector<Run> list;
    std::map<int64_t, size_t> index;
    std::string select = "SELECT r.id, r.uuid, r.child_id, k.name, r.drill, r.started, r.ended, r.received, ";
    // `log` becomes column 8, read last below. The texts are pasted into the statement, so they
    // must stay constants; only `key` is bound as a value, to $1.
    select += log;
    select += " FROM runs r JOIN children k ON k.id = r.child_id WHERE ";
    select += where;
    select += " ORDER BY ";
    select += order;
    for (const auto& row : c.query(select, {key})) {
      index[row.integer(0)] = list.size();
      list.push_back({row.integer(0),
                      row.text(1),
                      row.integer(2),
                      row.text(3),
                      drill_of(row.text(4)),
                      row.integer(5),
                      row.integer(6),
                      row.integer(7),
                      {},
                      row.text(8)});
    }
    std::string answers = "SELECT w.run_id, w.question FROM wrong_answers w JOIN runs r ON r.id = w.run_id WHERE ";
    // The same condition is used again in a statement without children k, so `where` may name only
    // columns of r. `order` is not reused here and may name both.
    answers += where;
    answers += " ORDER BY w.run_id, w.position";
    for (const auto& row : c.query(answers, {key})) {
      auto found = index.find(row.integer(0));
      // Answers of a run that the first query did not return are skipped. Within a run they arrive
      // by position, so appending keeps their order.
      if (found != index.end()) list[found->second].wrong.push_back(static_cast<int>(row.integer(1)));
    }
    return list;
  }

  ConnectionPool pool_;
};

}  // namespace

// Nothing is opened until the SqlStore is built at the end; the branches only choose the opener
// and the limit.
std::unique_ptr<Store> open_store(const std::string& url, StoreOptions options) {
  ConnectionPool::Opener open;
  size_t connections = options.connections;
  if (url.starts_with("sqlite:")) {
    std::string path = url.substr(std::string_view("sqlite:").size());
    if (path.starts_with("//")) path = path.substr(2);
    if (path.empty()) throw StorageError("Die Datenbank-Adresse sqlite: nennt keine Datei (sqlite:DATEI).");
    // The path is captured by copy because the pool calls the opener long after this function has
    // returned.
    open = [path] { return open_sqlite(path); };
    // SQLite's writers take turns anyway; a few connections let readers
    // run beside the one writer.
    connections = std::min<size_t>(connections, 8);
  } else if (url.starts_with("postgresql://") || url.starts_with("postgres://")) {
    open = [url] { return open_postgresql(url); };
  } else {
    throw StorageError("Unbekannte Datenbank-Adresse: erwartet sqlite:DATEI oder postgresql://…");
  }
  // Building the store opens the first connection and migrates, so an unreachable database shows
  // here and not at the first request. StorageUnavailable invites a retry of a request, and there
  // is none yet, so it is turned into StorageError; a StorageError from below passes through
  // unchanged.
  try {
    return std::make_unique<SqlStore>(std::move(open), connections);
  } catch (const StorageUnavailable& e) {
    throw StorageError(std::string("Die Datenbank lässt sich nicht öffnen: ") + e.what());
  }
}

}  // namespace drills::classroom
