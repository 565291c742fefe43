/*
 * Keeps teachers, classes, children, devices and quiz runs in SQLite or PostgreSQL behind one
 * Store. open_store picks the database from the URL and hands a connection opener to SqlStore,
 * whose constructor migrates the schema before the store can be used. The operations go through
 * read or write, which lease a pooled connection for one transaction. Uploaded runs take the
 * longest path: add_runs checks tokens, children and quota, then stores the runs with their
 * answers. In the same transaction it moves drill_totals, which class_overview reads instead of
 * counting, so code that adds or expires runs must move those totals too.
 */
#include "classroom/store.h"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <set>

#include "classroom/login_throttle.h"
#include "classroom/schema.h"
#include "classroom/sql.h"
#include "classroom/svg.h"
#include "classroom/urls.h"

namespace drills::classroom {

// NULL reads as 0 here, so a caller that must tell the two apart uses maybe_integer. Text that is
// no number, or one too large for the type, becomes a StorageError naming the column. The at()
// stands outside the try, so a column beyond the row's end is reported as std::out_of_range
// instead.
int64_t SqlRow::integer(size_t column) const {
  const auto& cell = cells_.at(column);
  if (!cell) return 0;
  try {
    return std::stoll(*cell);
  } catch (const std::exception&) {
    throw StorageError("SQL: keine Zahl in Spalte " + std::to_string(column));
  }
}

// Keeps NULL apart from 0: a device that has sent nothing yet has no last_upload, which must not
// turn into the time 0.
std::optional<int64_t> SqlRow::maybe_integer(size_t column) const {
  if (is_null(column)) return std::nullopt;
  return integer(column);
}

// The result is a reference into the row, so it lives no longer than the row does. For NULL it
// refers to a static empty string, since a local one would be gone at the return. NULL and empty
// text look the same to the caller.
const std::string& SqlRow::text(size_t column) const {
  static const std::string empty;
  const auto& cell = cells_.at(column);
  return cell ? *cell : empty;
}

int schema_version() { return latest_schema_version(); }

// There are three results: a blank name gives an empty string, meaning a device without a name; a
// name that is refused gives nullopt with `error` set; anything else gives the cleaned name. A
// caller therefore has to test the optional and not whether the string is empty.
std::optional<std::string> clean_device_name(std::string_view name, std::string& error) {
  if (name.find_first_not_of(" \t") == std::string_view::npos) return std::string();
  auto cleaned = clean_name(name, error);
  if (!cleaned) return std::nullopt;
  size_t characters = 0;
  // Counts UTF-8 characters, not bytes: a byte of the form 10xxxxxx continues a character and is
  // skipped. "Tür" has four bytes, 54 C3 BC 72; BC & C0 is 80, so it isn't counted and the length
  // is 3.
  for (unsigned char byte : *cleaned) characters += (byte & 0xC0) != 0x80;
  if (characters > max_device_name_length) {
    error = "Der Name des Geräts ist länger als " + std::to_string(max_device_name_length) + " Zeichen.";
    return std::nullopt;
  }
  return cleaned;
}

std::vector<WeekPoint> week_points(const std::vector<RunMark>& marks, const TimeSpan& span, Millis now) {
  // The weeks alone, then each mark into its own.
  std::vector<WeekPoint> weeks = weeks_of({}, Drill::dayquiz, span, now);
  for (const RunMark& mark : marks) {
    // A mark outside the span, or later than `now` (a device's clock may run ahead), is left out
    // rather than put into the nearest week.
    if (!span.contains(mark.ended) || mark.ended > now) continue;
    const IsoWeek week = iso_week(local_date(mark.ended));
    auto at = std::lower_bound(weeks.begin(), weeks.end(), week,
                               [](const WeekPoint& point, const IsoWeek& w) { return point.week < w; });
    // lower_bound gives the first week not before the mark's own, which is a later one if its own
    // is missing from the list. Comparing again keeps the mark from being counted there. The
    // search needs the weeks in ascending order.
    if (at == weeks.end() || at->week != week) continue;
    ++at->runs;
    // An unfinished run counts as played but its wrong answers are left out, so `wrong` belongs to
    // the `finished` runs alone. A finished run with 2 wrong and an unfinished one with 5 add runs
    // 2, finished 1, wrong 2 to their week.
    if (mark.finished) {
      ++at->finished;
      at->wrong += mark.wrong;
    }
  }
  return weeks;
}

namespace {

// Connections are opened when first needed and kept; one that is lost is
// dropped and the next request opens a new one. A thread waits for a free
// connection at most this long before its request fails (and is retried).
constexpr auto pool_wait = std::chrono::seconds(20);

// Hands out at most limit_ connections. open_count_ covers the idle ones, the leased ones and
// those just being opened, and everything that changes it or idle_ holds mutex_. A Lease keeps a
// reference to its pool, so the pool has to outlive its leases.
class ConnectionPool {
 public:
  using Opener = std::function<std::unique_ptr<SqlConnection>()>;

  // A limit of 0 is raised to 1; with 0 the condition in acquire could not come true, and every
  // request would wait out pool_wait and fail.
  ConnectionPool(Opener open, size_t limit) : open_(std::move(open)), limit_(limit < 1 ? 1 : limit) {}

  // Owns one connection for a scope. With copying deleted there is no move either, so acquire has
  // to build the Lease directly in its return statement, where C++17 constructs it in the caller's
  // variable without a copy.
  class Lease {
   public:
    Lease(ConnectionPool& pool, std::unique_ptr<SqlConnection> connection)
        : pool_(pool), connection_(std::move(connection)) {}
    // Runs when an exception leaves the scope as well, so a failed operation doesn't cost the pool
    // a place.
    ~Lease() { pool_.give_back(std::move(connection_)); }
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;
    SqlConnection& operator*() { return *connection_; }

   private:
    ConnectionPool& pool_;
    std::unique_ptr<SqlConnection> connection_;
  };

  // Takes an idle connection if there is one, else opens a new one while there is room, else waits
  // for give_back. The condition is tested before waiting, so a call that finds a connection or
  // room doesn't wait at all.
  Lease acquire() {
    std::unique_lock lock(mutex_);
    if (!ready_.wait_for(lock, pool_wait, [&] { return !idle_.empty() || open_count_ < limit_; })) {
      throw StorageUnavailable("Alle Datenbankverbindungen sind belegt.");
    }
    // The connection given back last is taken first, so under light load the same few stay in use.
    if (!idle_.empty()) {
      auto connection = std::move(idle_.back());
      idle_.pop_back();
      return Lease(*this, std::move(connection));
    }
    // The place is counted before the lock is released, or several threads could see the same free
    // place and together go beyond limit_. Opening may take long, so it happens without the lock,
    // and others can meanwhile take and return connections.
    ++open_count_;
    lock.unlock();
    try {
      return Lease(*this, open_());
    } catch (...) {
      // A failed opening gives its place back. Without this each failure would shrink the pool by
      // one, until acquire only timed out. The thread woken here finds room and may try to open a
      // connection itself.
      lock.lock();
      --open_count_;
      ready_.notify_one();
      throw;
    }
  }

 private:
  // A connection that reports itself broken isn't kept: its place is freed and the next acquire
  // may open another. One waiter is woken in both cases, since an idle connection and a free place
  // both satisfy the condition in acquire.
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

// A drill name in the database that the program doesn't know stops the operation with
// StorageError, so that its runs aren't counted under another drill.
Drill drill_of(const std::string& name) {
  auto drill = drill_from_name(name);
  if (!drill) throw StorageError("Unbekannte Übung in der Datenbank: " + name);
  return *drill;
}

// The place of a drill in ChildSummary's `drills`. Every drill but dayquiz falls on 1, so a
// further drill would need a place of its own here.
size_t drill_index(Drill drill) { return drill == Drill::dayquiz ? 0 : 1; }

// Reads by column number and so depends on the order in class_columns: class id, owner's id, class
// name, owner's name. A statement that selects more, like the one in find_child, has to put these
// four first.
ClassInfo class_info(const SqlRow& row) { return {row.integer(0), row.integer(1), row.text(2), row.text(3)}; }

// The class c is the teacher's ($N): hers, or shared with her.
std::string teaches(std::string_view teacher) {
  // The surrounding statement must call the classes table c. `teacher` is the text of a
  // placeholder, not a value: teaches("$2") writes $2 twice, and the numbered form lets one bound
  // value serve both places.
  return "(c.teacher_id = " + std::string(teacher) +
         " OR EXISTS (SELECT 1 FROM class_teachers s WHERE s.class_id = c.id AND s.teacher_id = " +
         std::string(teacher) + "))";
}

// Ends in a space and without a WHERE, so that callers can append their own condition. The name in
// the fourth column is the owner's, also where the class is asked for by a colleague it is shared
// with.
constexpr std::string_view class_columns =
    "SELECT c.id, c.teacher_id, c.name, t.name FROM classes c JOIN teachers t ON t.id = c.teacher_id ";

class SqlStore final : public Store {
  // Each operation is one transaction on a connection of the pool: it
  // commits, or rolls back on any failure.
  template <class F>
  auto transact(bool write, F&& work) {
    // The lease is declared before the try, so the connection goes back to the pool only after the
    // commit or the rollback. begin stands outside the try as well: if it fails, there is no
    // transaction to roll back.
    auto lease = write ? writers().acquire() : pool_.acquire();
    SqlConnection& connection = *lease;
    connection.begin(write);
    try {
      // `work` has to return a value, as void can't be held in `result`. Operations with nothing
      // to tell therefore return the rows of their last statement, or 0. The commit lies inside
      // the try, so a commit that fails is rolled back and reported too.
      auto result = work(connection);
      connection.commit();
      return result;
    } catch (...) {
      connection.rollback();
      throw;
    }
  }
  template <class F>
  auto read(F&& work) {
    // `work` must use the connection it is given. A call to another public method from inside it
    // would lease a second connection, outside this transaction, and could wait for a place that
    // this very thread holds.
    return transact(false, std::forward<F>(work));
  }
  template <class F>
  auto write(F&& work) {
    return transact(true, std::forward<F>(work));
  }

 public:
  // SQLite: every write of this process takes the one write connection in
  // turn, so that no two of them wait on each other in SQLite's busy
  // handler; readers have the other connections (WAL: they never wait for
  // the writer). PostgreSQL: writers and readers share the pool.
  SqlStore(ConnectionPool::Opener open, size_t connections, bool one_writer)
      : pool_(open, connections), writer_pool_(one_writer ? std::make_unique<ConnectionPool>(open, 1) : nullptr) {
    // The schema is brought up to date on a writer's connection before the constructor returns, so
    // the other methods can rely on their tables and columns. An exception here means that no
    // store comes into being.
    auto lease = writers().acquire();
    migrate(*lease);
  }

  // Reports by exception alone: from the lease when no connection is to be had, from check_file,
  // or from the query. Returning normally means that the three went through.
  void check() override {
    read([](SqlConnection& c) {
      c.check_file();
      return c.query("SELECT 1");
    });
  }

  int64_t teacher_count() override {
    return read([](SqlConnection& c) { return c.query("SELECT COUNT(*) FROM teachers").at(0).integer(0); });
  }

  // ON CONFLICT DO NOTHING returns no row when the name is taken, which becomes nullopt. As the
  // insert itself decides, two calls at the same time can't both add the name. add_class,
  // add_child and share_class use the same pattern.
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

  // The teacher's sessions go in the same transaction as the new hash, so no session opened with
  // the old password outlives the change. An unknown name updates no row and gives false.
  bool set_password(const std::string& name, const std::string& password_hash) override {
    return write([&](SqlConnection& c) {
      auto rows = c.query("UPDATE teachers SET password_hash = $2 WHERE name = $1 RETURNING id", {name, password_hash});
      if (rows.empty()) return false;
      c.query("DELETE FROM sessions WHERE teacher_id = $1", {rows.front().integer(0)});
      return true;
    });
  }

  // The third field carries the stored password hash. The other methods that return a Teacher
  // leave it empty.
  std::optional<Teacher> find_teacher(const std::string& name) override {
    return read([&](SqlConnection& c) -> std::optional<Teacher> {
      auto rows = c.query("SELECT id, name, password_hash FROM teachers WHERE name = $1", {name});
      if (rows.empty()) return std::nullopt;
      return Teacher{rows.front().integer(0), rows.front().text(1), rows.front().text(2)};
    });
  }

  // Owned and shared classes are counted in two subqueries of their own. Joining both tables to
  // the teacher at once would multiply them: 2 owned and 3 shared classes would make 6 rows.
  std::vector<TeacherEntry> teacher_list() override {
    return read([](SqlConnection& c) {
      std::vector<TeacherEntry> list;
      for (const auto& row : c.query("SELECT t.id, t.name, t.created, "
                                     "(SELECT COUNT(*) FROM classes c WHERE c.teacher_id = t.id), "
                                     "(SELECT COUNT(*) FROM class_teachers s WHERE s.teacher_id = t.id) "
                                     "FROM teachers t ORDER BY t.name")) {
        list.push_back({row.integer(0), row.text(1), row.integer(2), row.integer(3), row.integer(4)});
      }
      return list;
    });
  }

  // Each class of hers that is shared passes to the colleague it was shared with first; the rest
  // is deleted with her. The handover has to come before the DELETE at the end, which takes along
  // whatever still belongs to her.
  bool remove_teacher(const std::string& name) override {
    return write([&](SqlConnection& c) {
      auto found = c.query("SELECT id FROM teachers WHERE name = $1", {name});
      if (found.empty()) return false;
      const int64_t teacher_id = found.front().integer(0);
      for (const auto& owned : c.query("SELECT id, name FROM classes WHERE teacher_id = $1", {teacher_id})) {
        const int64_t class_id = owned.integer(0);
        auto heir =
            c.query("SELECT teacher_id FROM class_teachers WHERE class_id = $1 ORDER BY id LIMIT 1", {class_id});
        // Nobody to take the class over: it stays hers here and goes with the DELETE at the end.
        if (heir.empty()) continue;
        const int64_t colleague = heir.front().integer(0);
        // Her own class of that name keeps it; this one says whose it was.
        std::string class_name = owned.text(1);
        // Looks for a name the new owner doesn't use yet, since a teacher can't have two classes
        // of the same name. For class "3a" of teacher X the tries are "3a", "3a (X)", "3a (X 2)",
        // "3a (X 3)" and so on. Each try starts from the old name, so the additions don't pile up.
        for (int round = 1;
             !c.query("SELECT 1 FROM classes WHERE teacher_id = $1 AND name = $2", {colleague, class_name}).empty();
             ++round) {
          class_name = owned.text(1) + " (" + name + (round > 1 ? " " + std::to_string(round) : "") + ")";
        }
        c.query("UPDATE classes SET teacher_id = $2, name = $3 WHERE id = $1", {class_id, colleague, class_name});
        // An owner has no row in class_teachers. If this one stayed, teachers_of_class would list
        // her twice, as owner and as colleague.
        c.query("DELETE FROM class_teachers WHERE class_id = $1 AND teacher_id = $2", {class_id, colleague});
      }
      // Her sessions, sharings and remaining classes (children, devices,
      // runs) go with her.
      c.query("DELETE FROM teachers WHERE id = $1", {teacher_id});
      return true;
    });
  }

  // Writes the expiry the caller chose and leaves `created` and `last_used` to the table.
  // session_teacher goes by `expires` alone, while use_session tests the other two as well.
  void add_session(const std::string& token_hash, int64_t teacher_id, Millis expires) override {
    write([&](SqlConnection& c) {
      return c.query("INSERT INTO sessions (token_hash, teacher_id, expires) VALUES ($1, $2, $3)",
                     {token_hash, teacher_id, expires});
    });
  }

  // Inserts first and trims afterwards, so the new session is among those counted, and the oldest
  // beyond sessions_per_teacher are logged out. The token's hash settles the order of sessions
  // created in the same millisecond, so that LIMIT cuts at a definite place.
  void start_session(const std::string& token_hash, int64_t teacher_id, Millis now) override {
    write([&](SqlConnection& c) {
      c.query("INSERT INTO sessions (token_hash, teacher_id, expires, created, last_used) VALUES ($1, $2, $3, $4, $4)",
              {token_hash, teacher_id, now + session_absolute, now});
      return c.query(
          "DELETE FROM sessions WHERE teacher_id = $1 AND token_hash NOT IN ("
          " SELECT token_hash FROM sessions WHERE teacher_id = $1 ORDER BY created DESC, token_hash DESC LIMIT $2)",
          {teacher_id, sessions_per_teacher});
    });
  }

  // A session counts only while three limits hold: its own `expires`, session_absolute since it
  // was created, and session_idle since it was last used. Unknown and expired sessions both give
  // nullopt.
  std::optional<Teacher> use_session(const std::string& token_hash, Millis now) override {
    auto found = read([&](SqlConnection& c) -> std::optional<std::pair<Teacher, Millis>> {
      auto rows = c.query(
          "SELECT t.id, t.name, s.last_used FROM sessions s JOIN teachers t ON t.id = s.teacher_id "
          "WHERE s.token_hash = $1 AND s.expires > $2 AND s.created > $2 - $3 AND s.last_used > $2 - $4",
          {token_hash, now, session_absolute, session_idle});
      if (rows.empty()) return std::nullopt;
      return std::pair{Teacher{rows.front().integer(0), rows.front().text(1), ""}, rows.front().integer(2)};
    });
    if (!found) return std::nullopt;
    // The time of use is written only once it is session_touch old, so most requests of a busy
    // session need no write transaction. session_touch must stay well below session_idle, or a
    // session in steady use would run out before it is touched. The condition last_used < $2 keeps
    // a slower request with an earlier `now` from setting the time back.
    if (now - found->second >= session_touch) {
      write([&](SqlConnection& c) {
        return c.query("UPDATE sessions SET last_used = $2 WHERE token_hash = $1 AND last_used < $2",
                       {token_hash, now});
      });
    }
    return found->first;
  }

  void delete_sessions_of(int64_t teacher_id) override {
    write([&](SqlConnection& c) { return c.query("DELETE FROM sessions WHERE teacher_id = $1", {teacher_id}); });
  }

  // Tests `expires` alone and doesn't record the use, unlike use_session.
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

  // Counts the attempt and says whether it may go on: {true, 0}, or {false, wait} while the wait
  // set by the attempt before still runs. A round that loses to another attempt returns nullopt
  // and is repeated, up to 16 times; after that the caller gets StorageUnavailable.
  LoginGate begin_login_attempt(const std::string& address_key, Millis now) override {
    // Read, then compare-and-set: of attempts at the same time (in any
    // process) only one moves the count on from what it read; the others
    // read again and find the wait that it set.
    for (int round = 0; round < 16; ++round) {
      auto gate = write([&](SqlConnection& c) -> std::optional<LoginGate> {
        auto rows =
            c.query("SELECT attempts, next_at, last_attempt FROM login_attempts WHERE subject = $1", {address_key});
        if (rows.empty()) {
          bool counted = !c.query(
                               "INSERT INTO login_attempts (subject, attempts, next_at, last_attempt) "
                               "VALUES ($1, 1, $2, $3) ON CONFLICT (subject) DO NOTHING RETURNING attempts",
                               {address_key, now + login_attempt_delay(1), now})
                              .empty();
          // Another attempt inserted the first row in the meantime. The next round reads that row
          // and takes the wait it set into account.
          if (!counted) return std::nullopt;
          return LoginGate{true, 0};
        }
        const int64_t seen = rows.front().integer(0);
        const Millis next_at = rows.front().integer(1);
        const Millis last = rows.front().integer(2);
        // After login_quiet without an attempt the count starts again from 0, and a wait still
        // stored no longer applies. Otherwise it goes on: with 3 seen and their wait over, this is
        // attempt 4 and sets the wait to login_attempt_delay(4).
        const int64_t recent = now - last >= login_quiet ? 0 : seen;
        // A refused attempt changes nothing in the row, so trying again too early doesn't lengthen
        // the wait.
        if (recent > 0 && next_at > now) return LoginGate{false, next_at - now};
        const int64_t attempts = recent + 1;
        // Both the count and the time are compared. After a quiet period the count can go from 1
        // to 1 again, and by the count alone a second attempt at that moment would not notice that
        // the first had already been counted.
        bool counted = !c.query(
                             "UPDATE login_attempts SET attempts = $2, next_at = $3, last_attempt = $4 "
                             "WHERE subject = $1 AND attempts = $5 AND last_attempt = $6 RETURNING attempts",
                             {address_key, attempts, now + login_attempt_delay(attempts), now, seen, last})
                            .empty();
        if (!counted) return std::nullopt;
        return LoginGate{true, 0};
      });
      if (gate) return *gate;
    }
    throw StorageUnavailable("Zu viele Anmeldeversuche zugleich; bitte gleich noch einmal versuchen.");
  }

  // Drops the row rather than setting the count to 0, so the next attempt under this key takes the
  // insert path as a first one.
  void login_succeeded(const std::string& address_key) override {
    write([&](SqlConnection& c) { return c.query("DELETE FROM login_attempts WHERE subject = $1", {address_key}); });
  }

  // The class and its children are stored in one transaction. A name given twice in `children`
  // breaks the table's uniqueness of class and name and throws, and the class is then rolled back
  // too. nullopt means that this teacher already has a class of that name; another teacher may use
  // it as well.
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
      int64_t position = 0;
      for (const auto& child : children) {
        // Positions count from 1 in the order given, and children() sorts by them, so the list
        // keeps the teacher's own order.
        c.query("INSERT INTO children (class_id, name, position) VALUES ($1, $2, $3)", {class_id, child, ++position});
      }
      return class_id;
    });
  }

  std::vector<ClassSummary> classes_of(int64_t teacher_id) override {
    return read([&](SqlConnection& c) {
      std::vector<ClassSummary> classes;
      for (const auto& row :
           c.query("SELECT c.id, c.name, "
                   "(SELECT COUNT(*) FROM children k WHERE k.class_id = c.id), "
                   "(SELECT COUNT(*) FROM runs r WHERE r.class_id = c.id), "
                   "(SELECT MAX(r.ended) FROM runs r WHERE r.class_id = c.id AND r.drill = 'dayquiz'), "
                   "(SELECT MAX(r.ended) FROM runs r WHERE r.class_id = c.id AND r.drill = 'sumquiz') "
                   "FROM classes c WHERE c.teacher_id = $1 "
                   "OR c.id IN (SELECT class_id FROM class_teachers WHERE teacher_id = $1) ORDER BY c.name, c.id",
                   {teacher_id})) {
        // The later of the drills' last runs: each one an index step.
        auto last = std::max(row.maybe_integer(4), row.maybe_integer(5));
        // std::max ranks an empty optional below every time, so `last` is empty only where neither
        // drill has been played in the class.
        classes.push_back({row.integer(0), row.text(1), row.integer(2), row.integer(3), last});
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

  // A class that doesn't exist and one that isn't this teacher's both give nullopt, so the caller
  // can't tell them apart. The overload without a teacher checks no rights and leaves that to its
  // caller.
  std::optional<ClassInfo> find_class(int64_t class_id, int64_t teacher_id) override {
    return read([&](SqlConnection& c) -> std::optional<ClassInfo> {
      auto rows = c.query(std::string(class_columns) + "WHERE c.id = $1 AND " + teaches("$2"), {class_id, teacher_id});
      if (rows.empty()) return std::nullopt;
      return class_info(rows.front());
    });
  }

  // The right to the class is tested before the other name is looked up, so for a class that isn't
  // hers the answer doesn't reveal whether that name exists. A colleague may pass the sharing on.
  // The owner is answered with `already`, since she must not get a row in class_teachers.
  ShareResult share_class(int64_t class_id, int64_t teacher_id, const std::string& other_name) override {
    return write([&](SqlConnection& c) {
      auto owner =
          c.query("SELECT c.teacher_id FROM classes c WHERE c.id = $1 AND " + teaches("$2"), {class_id, teacher_id});
      if (owner.empty()) return ShareResult::not_allowed;
      auto other = c.query("SELECT id FROM teachers WHERE name = $1", {other_name});
      if (other.empty()) return ShareResult::unknown_teacher;
      const int64_t other_id = other.front().integer(0);
      if (other_id == owner.front().integer(0)) return ShareResult::already;
      bool added = !c.query(
                         "INSERT INTO class_teachers (class_id, teacher_id) VALUES ($1, $2) "
                         "ON CONFLICT (class_id, teacher_id) DO NOTHING RETURNING id",
                         {class_id, other_id})
                        .empty();
      return added ? ShareResult::shared : ShareResult::already;
    });
  }

  // Everyone who teaches the class may remove any colleague from it, herself included. The owner
  // can't be removed this way, as she has no row in class_teachers: the DELETE finds nothing and
  // the result is false.
  bool unshare_class(int64_t class_id, int64_t teacher_id, const std::string& other_name) override {
    return write([&](SqlConnection& c) {
      if (c.query("SELECT 1 FROM classes c WHERE c.id = $1 AND " + teaches("$2"), {class_id, teacher_id}).empty()) {
        return false;
      }
      return !c.query(
                   "DELETE FROM class_teachers WHERE class_id = $1 AND teacher_id IN "
                   "(SELECT id FROM teachers WHERE name = $2) RETURNING id",
                   {class_id, other_name})
                  .empty();
    });
  }

  std::vector<Teacher> teachers_of_class(int64_t class_id) override {
    return read([&](SqlConnection& c) {
      std::vector<Teacher> list;
      for (const auto& row : c.query("SELECT t.id, t.name FROM classes c JOIN teachers t ON t.id = c.teacher_id "
                                     "WHERE c.id = $1",
                                     {class_id})) {
        list.push_back({row.integer(0), row.text(1), ""});
      }
      // No row for the owner means there is no such class, so the second query is spared.
      // Otherwise the owner stands first, followed by the colleagues in the order in which they
      // were added.
      if (list.empty()) return list;
      for (const auto& row : c.query("SELECT t.id, t.name FROM class_teachers s JOIN teachers t ON t.id = s.teacher_id "
                                     "WHERE s.class_id = $1 ORDER BY s.id",
                                     {class_id})) {
        list.push_back({row.integer(0), row.text(1), ""});
      }
      return list;
    });
  }

  // Names are unique per teacher and not across teachers, so there may be several; the owner's
  // name in each entry tells them apart.
  std::vector<ClassInfo> classes_named(const std::string& name) override {
    return read([&](SqlConnection& c) {
      std::vector<ClassInfo> classes;
      for (const auto& row : c.query(std::string(class_columns) + "WHERE c.name = $1 ORDER BY t.name", {name})) {
        classes.push_back(class_info(row));
      }
      return classes;
    });
  }

  // Replaces the old hash, so the old code no longer finds the class. Devices that have already
  // joined are found by their own tokens and stay joined.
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

  // Takes the classes she owns. Those shared with her hang on their owner and stay.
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

  // The class and its owner fill columns 0 to 3, as class_info expects, and the child follows in 4
  // to 6. A child in a class that isn't this teacher's gives nullopt, like a child that doesn't
  // exist.
  std::optional<ChildOfTeacher> find_child(int64_t child_id, int64_t teacher_id) override {
    return read([&](SqlConnection& c) -> std::optional<ChildOfTeacher> {
      auto rows = c.query(
          "SELECT c.id, c.teacher_id, c.name, t.name, k.id, k.class_id, k.name "
          "FROM children k JOIN classes c ON c.id = k.class_id JOIN teachers t ON t.id = c.teacher_id "
          "WHERE k.id = $1 AND " +
              teaches("$2"),
          {child_id, teacher_id});
      if (rows.empty()) return std::nullopt;
      const auto& row = rows.front();
      return ChildOfTeacher{class_info(row), Child{row.integer(4), row.integer(5), row.text(6)}};
    });
  }

  // The new child goes to the end of the list: MAX + 1, or 1 in an empty class, where the
  // aggregate still yields one row to insert. Gaps aren't filled, so after positions 1 and 3 comes
  // 4. SQLite needs the WHERE in the SELECT to read ON CONFLICT as part of the insert and not as a
  // join.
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

  void add_device(int64_t class_id, const std::string& token_hash, Millis now, const std::string& name) override {
    write([&](SqlConnection& c) {
      return c.query("INSERT INTO devices (class_id, token_hash, joined, name) VALUES ($1, $2, $3, $4)",
                     {class_id, token_hash, now, name});
    });
  }

  // A revoked device keeps its row, which makes `revoked` a different answer from `unknown`.
  // device_by_token gives nullopt for both.
  TokenState token_state(const std::string& token_hash) override {
    return read([&](SqlConnection& c) {
      auto rows = c.query("SELECT revoked FROM devices WHERE token_hash = $1", {token_hash});
      if (rows.empty()) return TokenState::unknown;
      return rows.front().is_null(0) ? TokenState::active : TokenState::revoked;
    });
  }

  // The right to the class is tested inside the UPDATE, so nothing can change between the test and
  // the write. False covers a foreign class, a device of another class and an unknown device
  // alike.
  bool rename_device(int64_t class_id, int64_t teacher_id, int64_t device_id, const std::string& name) override {
    return write([&](SqlConnection& c) {
      return !c.query(
                   "UPDATE devices SET name = $4 WHERE id = $3 AND class_id = $1 "
                   "AND class_id IN (SELECT c.id FROM classes c WHERE c.id = $1 AND " +
                       teaches("$2") + ") RETURNING id",
                   {class_id, teacher_id, device_id, name})
                  .empty();
    });
  }

  std::optional<DeviceAuth> device_by_token(const std::string& token_hash) override {
    return read([&](SqlConnection& c) -> std::optional<DeviceAuth> {
      auto rows = c.query("SELECT id, class_id FROM devices WHERE token_hash = $1 AND revoked IS NULL", {token_hash});
      if (rows.empty()) return std::nullopt;
      return DeviceAuth{rows.front().integer(0), rows.front().integer(1)};
    });
  }

  // Revoked devices are listed too, with the time of revoking. The fields for last upload and
  // revoking stay empty where the column is NULL.
  std::vector<Device> devices_of(int64_t class_id) override {
    return read([&](SqlConnection& c) {
      std::vector<Device> devices;
      for (const auto& row : c.query("SELECT d.id, d.joined, d.last_upload, d.revoked, "
                                     "(SELECT COUNT(*) FROM runs r WHERE r.device_id = d.id), d.name "
                                     "FROM devices d WHERE d.class_id = $1 ORDER BY d.id",
                                     {class_id})) {
        devices.push_back(
            {row.integer(0), row.integer(1), row.maybe_integer(2), row.maybe_integer(3), row.integer(4), row.text(5)});
      }
      return devices;
    });
  }

  // `revoked IS NULL` keeps the time of the first revoking when the call is repeated. In the
  // overload with a teacher a repeated call therefore gives false.
  void revoke_device(int64_t class_id, int64_t device_id, Millis now) override {
    write([&](SqlConnection& c) {
      return c.query("UPDATE devices SET revoked = $3 WHERE id = $2 AND class_id = $1 AND revoked IS NULL",
                     {class_id, device_id, now});
    });
  }

  bool revoke_device(int64_t class_id, int64_t teacher_id, int64_t device_id, Millis now) override {
    return write([&](SqlConnection& c) {
      return !c.query(
                   "UPDATE devices SET revoked = $4 WHERE id = $3 AND class_id = $1 AND revoked IS NULL "
                   "AND class_id IN (SELECT c.id FROM classes c WHERE c.id = $1 AND " +
                       teaches("$2") + ") RETURNING id",
                   {class_id, teacher_id, device_id, now})
                  .empty();
    });
  }

  // The outcomes stand at the same places as the runs in `batch`. Where an attempt fails, its
  // transaction is rolled back and its outcomes are stale, but the next attempt writes a new one
  // for every run that isn't left out.
  std::vector<RunOutcome> add_runs(const std::vector<PendingRun>& batch) override {
    std::vector<RunOutcome> outcomes(batch.size());
    // PostgreSQL: all runs in a few statements of many rows each, as each
    // statement is a round trip. SQLite's statements cost no trip, and its
    // prepared one-row statements beat making a statement of many rows.
    if (!writer_pool_) {
      try {
        write([&](SqlConnection& c) {
          store_together(c, batch, outcomes);
          return 0;
        });
        return outcomes;
      } catch (const StorageError&) {
        // Which run broke a constraint is not known: once more, a run at a
        // time.
      }
    }
    std::vector<bool> left_out(batch.size(), false);
    // A run that breaks a constraint (its child deleted at that moment)
    // fails alone: the batch is tried again without it. Each round leaves
    // one more out, so this ends.
    for (;;) {
      // batch.size() stands for "no run in particular". store_batch sets `at` to the run it is
      // working on, so that after a rollback it is known which one failed.
      size_t at = batch.size();
      try {
        write([&](SqlConnection& c) {
          store_batch(c, batch, left_out, outcomes, at);
          return 0;
        });
        return outcomes;
      } catch (const StorageError& e) {
        // A failure that belongs to no single run can't be cured by leaving one out, so the whole
        // call fails. Otherwise the run is skipped in the next round: if run 1 of 0, 1 and 2
        // fails, the next round stores 0 and 2 anew, and 1 keeps the outcome set here.
        if (at >= batch.size() || left_out[at]) throw StorageUnavailable(e.what());
        left_out[at] = true;
        outcomes[at] = {RunOutcome::Kind::unavailable, 0, "Der Lauf ließ sich nicht speichern."};
      }
    }
  }

  // Stores a single run without charging the device's quota; the charging lies in the batch path
  // of add_runs. Run, answers, totals and the device's last upload are one transaction, so
  // drill_totals can't drift from the runs.
  AddRun add_run(const DeviceAuth& device, const NewRun& run) override {
    return write([&](SqlConnection& c) {
      auto child = c.query("SELECT class_id FROM children WHERE id = $1", {run.child_id});
      // A child that doesn't exist and a child of another class get the same answer, so a device
      // learns nothing about children outside its class.
      if (child.empty() || child.front().integer(0) != device.class_id) return AddRun::wrong_child;
      const std::string drill(drill_name(run.drill));
      auto inserted = c.query(insert_run, {run.uuid, device.class_id, run.child_id, device.device_id, drill,
                                           run.started, run.ended, run.received, static_cast<int64_t>(run.wrong.size()),
                                           SqlValue::blob(run.log), int64_t{run.finished ? 1 : 0}, run.ended_after});
      if (inserted.empty()) {
        // Stored before: by this device's earlier send (the answer was
        // lost), or by a send at the same time, which committed first.
        auto stored =
            c.query("SELECT class_id, child_id, drill, started, ended, log FROM runs WHERE uuid = $1", {run.uuid});
        // The insert met a run with this id, but the row has gone again since. With nothing to
        // compare against, the send is answered as a conflict.
        if (stored.empty()) return AddRun::conflict;
        const auto& row = stored.front();
        // A resend counts as `existing` only when class, child, drill, both times and the log
        // agree byte for byte. The same id with other content is a conflict, and the stored run
        // stays as it was.
        bool same = row.integer(0) == device.class_id && row.integer(1) == run.child_id && row.text(2) == drill &&
                    row.integer(3) == run.started && row.integer(4) == run.ended && row.text(5) == run.log;
        return same ? AddRun::existing : AddRun::conflict;
      }
      // A list of one, so that the helpers written for batches serve here as well.
      const std::vector<std::pair<int64_t, const NewRun*>> stored = {{inserted.front().integer(0), &run}};
      insert_wrong_answers(c, stored);
      insert_answers(c, stored);
      add_to_totals(c, stored, 1);
      c.query("UPDATE devices SET last_upload = $2 WHERE id = $1", {device.device_id, run.received});
      return AddRun::created;
    });
  }

  // Works in four steps: the children in class order, the totals from drill_totals, the last
  // recent_runs runs of each child and drill, and then the wrong answers of those runs. A child
  // who hasn't played keeps an entry with empty summaries.
  std::vector<ChildSummary> class_overview(int64_t class_id) override {
    return read([&](SqlConnection& c) {
      std::vector<ChildSummary> summaries;
      std::map<int64_t, size_t> child_index;
      for (auto& child : children(c, class_id)) {
        // Places are kept rather than pointers, because `summaries` still grows in this loop and
        // may move its elements.
        child_index[child.id] = summaries.size();
        summaries.push_back({std::move(child), {}});
      }
      auto summary_for = [&](int64_t child_id, const std::string& drill) -> DrillSummary* {
        auto found = child_index.find(child_id);
        if (found == child_index.end()) return nullptr;
        // A pointer into `summaries`, kept in `owner` until the end. It stays valid because
        // nothing is added to `summaries` after the loop over the children; a push_back further
        // down would break that.
        return &summaries[found->second].drills[drill_index(drill_of(drill))];
      };
      auto summary_of = [&](const SqlRow& row) { return summary_for(row.integer(0), row.text(1)); };
      // Per child and drill: the totals kept beside the runs.
      for (const auto& row : c.query("SELECT t.child_id, t.drill, t.runs, t.wrong_total FROM children k "
                                     "JOIN drill_totals t ON t.child_id = k.id WHERE k.class_id = $1",
                                     {class_id})) {
        if (auto* summary = summary_of(row)) {
          summary->runs = row.integer(2);
          summary->wrong_total = row.integer(3);
        }
      }
      // Each child's last runs of each drill, an index step and a few rows
      // each; their wrong answers together. PostgreSQL: in one statement
      // (LATERAL), as each statement is a round trip.
      std::vector<Run> recent;
      // Runs parallel to `recent`: owner[i] is the summary that recent[i] belongs to, so both must
      // be appended to together.
      std::vector<DrillSummary*> owner;
      auto take = [&](const SqlRow& row) {
        DrillSummary* summary = summary_for(row.integer(2), row.text(4));
        if (!summary) return;
        recent.push_back(run_of(row));
        // The statements select '' in the name's place, as the name is already known from the list
        // of children.
        recent.back().child_name = summaries[child_index.at(recent.back().child_id)].child.name;
        owner.push_back(summary);
        summary->last_ended = recent.back().ended;  // oldest first: the last one stays
      };
      constexpr std::string_view recent_columns =
          "SELECT r.id, r.uuid, r.child_id, '', r.drill, r.started, r.ended, r.received, r.finished, r.ended_after, "
          "'' ";
      // The inner query has to sort newest first for LIMIT to pick the latest runs; the outer
      // ORDER BY then puts each group oldest first, as `take` needs it.
      if (c.dialect() == Dialect::postgresql) {
        for (const auto& row : c.query(std::string(recent_columns) +
                                           "FROM children k CROSS JOIN (VALUES ('dayquiz'), ('sumquiz')) AS d (drill) "
                                           "CROSS JOIN LATERAL (SELECT * FROM runs x WHERE x.child_id = k.id AND "
                                           "x.drill = d.drill ORDER BY x.ended DESC, x.id DESC LIMIT $2) r "
                                           "WHERE k.class_id = $1 ORDER BY r.child_id, r.drill, r.ended, r.id",
                                       {class_id, static_cast<int64_t>(recent_runs)})) {
          take(row);
        }
      } else {
        for (const auto& summary : summaries) {
          for (Drill drill : all_drills) {
            const auto rows = c.query(std::string(recent_columns) +
                                          "FROM runs r WHERE r.child_id = $1 AND r.drill = $2 "
                                          "ORDER BY r.ended DESC, r.id DESC LIMIT $3",
                                      {summary.child.id, drill_name(drill), static_cast<int64_t>(recent_runs)});
            // The rows come newest first because of the LIMIT and are walked backwards. For runs
            // ended at 10, 20 and 30 `take` sees 10, 20, 30, and last_ended ends up as 30.
            for (auto row = rows.rbegin(); row != rows.rend(); ++row) take(*row);
          }
        }
      }
      std::map<int64_t, size_t> index;
      for (size_t i = 0; i < recent.size(); ++i) index[recent[i].id] = i;
      // Has to come before the runs are moved out of `recent`, since it finds them by their place
      // there.
      add_wrong_answers(c, recent, index);
      for (size_t i = 0; i < recent.size(); ++i) owner[i]->recent.push_back(std::move(recent[i]));
      for (auto& summary : summaries) {
        for (auto& drill_summary : summary.drills) {
          if (drill_summary.recent.empty()) continue;
          // Runs were appended oldest first, so the last element is the latest run of this child
          // and drill.
          const Run& last = drill_summary.recent.back();
          drill_summary.last_wrong = last.wrong;
          drill_summary.last_finished = last.finished;
          drill_summary.last_ended_after = last.ended_after;
        }
      }
      return summaries;
    });
  }

  // Without logs an empty text is selected in the log's place, so that the column numbers read by
  // run_of stay the same.
  std::vector<Run> runs_of_child(int64_t child_id, bool with_logs) override {
    return read([&](SqlConnection& c) {
      return runs(c, with_logs ? "r.log" : "''", "r.child_id = $1", "r.started DESC, r.id DESC", child_id);
    });
  }

  std::vector<Run> runs_of_class(int64_t class_id) override {
    return read([&](SqlConnection& c) {
      return runs(c, "''", "r.class_id = $1", "k.position, k.id, r.started, r.id", class_id);
    });
  }

  // Pages by the pair (ended, id) of a run rather than by an offset, so runs that arrive in
  // between don't shift the pages. The id settles the order of runs that ended in the same
  // millisecond. A page lists the newest run first, and a size of 0 is raised to 1.
  RunPage runs_of_child(int64_t child_id, const RunPageRequest& request, bool with_logs) override {
    return read([&](SqlConnection& c) {
      const std::string columns = std::string(run_columns) + (with_logs ? "r.log" : "''") + std::string(run_from);
      const auto size = static_cast<int64_t>(std::max<size_t>(request.size, 1));
      RunPage page;
      // Newer runs are read oldest first and then turned round. With runs ended at 10 to 60 in
      // tens, a size of 2 and the cursor at 30, this finds 40 and 50 and shows 50, 40; sorting
      // downwards would have picked 60 and 50 and skipped 40.
      if (request.newer_than) {
        page.runs =
            run_list(c, c.query(columns + "WHERE r.child_id = $1 AND (r.ended > $2 OR (r.ended = $2 AND r.id > $3)) "
                                          "ORDER BY r.ended, r.id LIMIT $4",
                                {child_id, request.newer_than->ended, request.newer_than->id, size}));
        std::reverse(page.runs.begin(), page.runs.end());
      } else if (request.older_than) {
        page.runs =
            run_list(c, c.query(columns + "WHERE r.child_id = $1 AND (r.ended < $2 OR (r.ended = $2 AND r.id < $3)) "
                                          "ORDER BY r.ended DESC, r.id DESC LIMIT $4",
                                {child_id, request.older_than->ended, request.older_than->id, size}));
      } else {
        page.runs = run_list(
            c, c.query(columns + "WHERE r.child_id = $1 ORDER BY r.ended DESC, r.id DESC LIMIT $2", {child_id, size}));
      }
      if (page.runs.empty()) return page;
      const RunCursor newest{page.runs.front().ended, page.runs.front().id};
      const RunCursor oldest{page.runs.back().ended, page.runs.back().id};
      // Looks for a run beyond each end of the page, so a cursor is set only where a further page
      // would have something on it. An empty page has returned before this with neither cursor
      // set.
      if (!c.query("SELECT 1 FROM runs WHERE child_id = $1 AND (ended > $2 OR (ended = $2 AND id > $3)) LIMIT 1",
                   {child_id, newest.ended, newest.id})
               .empty()) {
        page.newer = newest;
      }
      if (!c.query("SELECT 1 FROM runs WHERE child_id = $1 AND (ended < $2 OR (ended = $2 AND id < $3)) LIMIT 1",
                   {child_id, oldest.ended, oldest.id})
               .empty()) {
        page.older = oldest;
      }
      return page;
    });
  }

  RunPiece runs_of_class(int64_t class_id, const std::optional<ClassRunCursor>& from, size_t count,
                         bool with_logs) override {
    return read([&](SqlConnection& c) {
      // Without a cursor the start lies before every possible row, so the first piece needs no
      // statement of its own.
      const ClassRunCursor start = from.value_or(ClassRunCursor{INT64_MIN, INT64_MIN, INT64_MIN, INT64_MIN});
      const auto limit = static_cast<int64_t>(std::max<size_t>(count, 1));
      // Driven by the class's children in order, each one's runs in order
      // of the index: a piece reads only its own rows.
      auto rows = c.query(std::string(run_columns) + (with_logs ? "r.log" : "''") + std::string(run_from) +
                              "WHERE k.class_id = $1 AND (k.position > $2 OR (k.position = $2 AND (k.id > $3 OR "
                              "(k.id = $3 AND (r.ended > $4 OR (r.ended = $4 AND r.id > $5)))))) "
                              "ORDER BY k.position, k.id, r.ended, r.id LIMIT $6",
                          {class_id, start.position, start.child_id, start.ended, start.run_id, limit + 1});
      RunPiece piece;
      std::optional<int64_t> last_position;
      // One row more than asked for was requested, merely to see whether there is more. With a
      // count of 100 and 101 rows found, the extra one is dropped and the next piece starts after
      // the 100th; with 100 or fewer `next` stays empty.
      if (static_cast<int64_t>(rows.size()) > limit) {
        rows.pop_back();
        // Column 11 is the child's position. It is part of the cursor but isn't kept in Run, so it
        // is taken from the last row that stays.
        last_position = rows.back().integer(11);
      }
      piece.runs = run_list(c, rows);
      if (last_position) {
        const Run& last = piece.runs.back();
        piece.next = ClassRunCursor{*last_position, last.child_id, last.ended, last.id};
      }
      return piece;
    });
  }

  std::optional<RunLog> run_log(int64_t run_id) override {
    return read([&](SqlConnection& c) -> std::optional<RunLog> {
      auto rows = c.query("SELECT class_id, drill, log FROM runs WHERE id = $1", {run_id});
      if (rows.empty()) return std::nullopt;
      return RunLog{rows.front().integer(0), drill_of(rows.front().text(1)), rows.front().text(2)};
    });
  }

  // The join to classes is there for teaches, which needs the alias c. The overload without a
  // teacher checks no rights; the class id in its result lets the caller do so.
  std::optional<RunLog> run_log(int64_t run_id, int64_t teacher_id) override {
    return read([&](SqlConnection& c) -> std::optional<RunLog> {
      auto rows = c.query(
          "SELECT r.class_id, r.drill, r.log FROM runs r JOIN classes c ON c.id = r.class_id "
          "WHERE r.id = $1 AND " +
              teaches("$2"),
          {run_id, teacher_id});
      if (rows.empty()) return std::nullopt;
      return RunLog{rows.front().integer(0), drill_of(rows.front().text(1)), rows.front().text(2)};
    });
  }

  std::array<QuestionTally, question_count> drill_tally(int64_t class_id, Drill drill) override {
    return read([&](SqlConnection& c) {
      std::array<QuestionTally, question_count> tally{};
      for (const auto& row : c.query("SELECT w.question, COUNT(DISTINCT r.child_id), COUNT(*) "
                                     "FROM runs r JOIN wrong_answers w ON w.run_id = r.id "
                                     "WHERE r.class_id = $1 AND r.drill = $2 GROUP BY w.question",
                                     {class_id, drill_name(drill)})) {
        auto question = row.integer(0);
        // Question numbers start at 1 and the array at 0. A stored number outside the range is
        // passed over rather than written beyond the array, and a question without wrong answers
        // keeps its zeros.
        if (question >= 1 && question <= question_count) {
          tally[static_cast<size_t>(question - 1)] = {row.integer(1), row.integer(2)};
        }
      }
      return tally;
    });
  }

  // The span includes its start and excludes its end, so adjoining spans count no run twice. In
  // each tally the first number is the children who got the question wrong and the second the
  // wrong answers altogether: one child wrong three times gives 1 and 3.
  DrillTally drill_tally(int64_t class_id, Drill drill, const TimeSpan& span) override {
    return read([&](SqlConnection& c) {
      DrillTally result;
      const std::string name(drill_name(drill));
      for (const auto& row : c.query("SELECT w.question, COUNT(DISTINCT r.child_id), COUNT(*) "
                                     "FROM runs r JOIN wrong_answers w ON w.run_id = r.id "
                                     "WHERE r.class_id = $1 AND r.drill = $2 AND r.ended >= $3 AND r.ended < $4 "
                                     "GROUP BY w.question",
                                     {class_id, name, span.start, span.end})) {
        auto question = row.integer(0);
        if (question >= 1 && question <= question_count) {
          result.tally[static_cast<size_t>(question - 1)] = {row.integer(1), row.integer(2)};
        }
      }
      // Needs a statement of its own, as a child whose runs had no wrong answer doesn't appear in
      // the tally above. children_total is the class as it is now, whatever the span.
      result.children_played = c.query(
                                    "SELECT COUNT(DISTINCT child_id) FROM runs "
                                    "WHERE class_id = $1 AND drill = $2 AND ended >= $3 AND ended < $4",
                                    {class_id, name, span.start, span.end})
                                   .at(0)
                                   .integer(0);
      result.children_total = c.query("SELECT COUNT(*) FROM children WHERE class_id = $1", {class_id}).at(0).integer(0);
      return result;
    });
  }

  AnswerTally answer_tally(int64_t class_id, Drill drill, const TimeSpan& span) override {
    return read([&](SqlConnection& c) {
      AnswerTally tally;
      for (const auto& row : c.query("SELECT a.question, a.answer_key, COUNT(*) "
                                     "FROM runs r JOIN answers a ON a.run_id = r.id "
                                     "WHERE r.class_id = $1 AND r.drill = $2 AND r.ended >= $3 AND r.ended < $4 "
                                     "GROUP BY a.question, a.answer_key",
                                     {class_id, drill_name(drill), span.start, span.end})) {
        const auto question = row.integer(0);
        const auto key = row.integer(1);
        // Keys are stored as 1 to 7 by insert_answers. Key 3 on question 5 is counted in
        // counts[4][2], and anything out of range is passed over.
        if (question >= 1 && question <= question_count && key >= 1 && key <= 7) {
          tally.counts[static_cast<size_t>(question - 1)][static_cast<size_t>(key - 1)] = row.integer(2);
        }
      }
      return tally;
    });
  }

  std::vector<RunMark> child_marks(int64_t child_id, Drill drill, const TimeSpan& span) override {
    return read([&](SqlConnection& c) {
      return marks(
          c.query("SELECT ended, wrong_count, finished FROM runs "
                  "WHERE child_id = $1 AND drill = $2 AND ended >= $3 AND ended < $4 ORDER BY ended",
                  {child_id, drill_name(drill), span.start, span.end}));
    });
  }

  std::vector<RunMark> class_marks(int64_t class_id, Drill drill, const TimeSpan& span) override {
    return read([&](SqlConnection& c) {
      return marks(
          c.query("SELECT ended, wrong_count, finished FROM runs "
                  "WHERE class_id = $1 AND drill = $2 AND ended >= $3 AND ended < $4 ORDER BY ended",
                  {class_id, drill_name(drill), span.start, span.end}));
    });
  }

  int64_t delete_expired(Millis cutoff, Millis now, Millis failures_before) override {
    return write([&](SqlConnection& c) {
      // `received` is tested as well, so that a run whose device had its clock far ahead still
      // goes once the server has held it long enough. RETURNING hands over what the totals have to
      // lose.
      auto deleted = c.query(
          "DELETE FROM runs WHERE ended < $1 OR received < $1 RETURNING child_id, drill, wrong_count", {cutoff});
      std::map<TotalKey, Total> totals;
      for (const auto& row : deleted) {
        Total& total = totals[TotalKey{row.integer(0), row.text(1)}];
        ++total.runs;
        total.wrong += row.integer(2);
      }
      // Belongs to the same transaction as the DELETE. Two deleted runs of one child and drill
      // with 3 and 1 wrong answers take 2 from its runs and 4 from its wrong_total.
      change_totals(c, totals, -1);
      // `created > 0` exempts sessions without a recorded creation time from the idle test; those
      // go by `expires` alone.
      c.query("DELETE FROM sessions WHERE expires <= $1 OR (created > 0 AND last_used <= $2)",
              {now, now - session_idle});
      c.query("DELETE FROM login_failures WHERE last_failure < $1", {failures_before});
      // The earlier of the two times counts, so a row goes only once its quiet period is over.
      // Dropping it sooner would start the count of attempts again ahead of time.
      c.query("DELETE FROM login_attempts WHERE last_attempt < $1", {std::min(failures_before, now - login_quiet)});
      return static_cast<int64_t>(deleted.size());
    });
  }

 private:
  // Takes the caller's connection, so that methods like class_overview read the children within
  // their own transaction.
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
    std::vector<Run> list;
    std::map<int64_t, size_t> index;
    std::string select = std::string(run_columns);
    select += log;
    select += " FROM runs r JOIN children k ON k.id = r.child_id WHERE ";
    select += where;
    select += " ORDER BY ";
    select += order;
    for (const auto& row : c.query(select, {key})) {
      index[row.integer(0)] = list.size();
      list.push_back(run_of(row));
    }
    // This statement uses the same `where` but doesn't join the children, so `where` may name
    // columns of r alone; `order` may also use k.
    std::string answers = "SELECT w.run_id, w.question FROM wrong_answers w JOIN runs r ON r.id = w.run_id WHERE ";
    answers += where;
    answers += " ORDER BY w.run_id, w.position";
    for (const auto& row : c.query(answers, {key})) {
      auto found = index.find(row.integer(0));
      if (found != index.end()) list[found->second].wrong.push_back(static_cast<int>(row.integer(1)));
    }
    return list;
  }

  static std::vector<RunMark> marks(const SqlRows& rows) {
    std::vector<RunMark> list;
    list.reserve(rows.size());
    for (const auto& row : rows) list.push_back({row.integer(0), row.integer(1), row.integer(2) != 0});
    return list;
  }

  ConnectionPool& writers() { return writer_pool_ ? *writer_pool_ : pool_; }

  // Fixes the column numbers that run_of reads: 0 to 9 here, then the log or '' as 10, which the
  // caller has to insert because the text ends in a comma. run_from adds the child's position as
  // 11. A new column in between would shift them all.
  static constexpr std::string_view run_columns =
      "SELECT r.id, r.uuid, r.child_id, k.name, r.drill, r.started, r.ended, r.received, r.finished, r.ended_after, ";
  static constexpr std::string_view run_from = ", k.position FROM runs r JOIN children k ON k.id = r.child_id ";

  // The runs of rows of run_columns, with their wrong answers: read for a
  // fixed number of runs at a time, so that the statement stays prepared.
  static std::vector<Run> run_list(SqlConnection& c, const SqlRows& rows) {
    std::vector<Run> list;
    std::map<int64_t, size_t> index;
    for (const auto& row : rows) {
      index[row.integer(0)] = list.size();
      list.push_back(run_of(row));
    }
    add_wrong_answers(c, list, index);
    return list;
  }

  // The wrong answers of the listed runs (`index`: run id to place), read
  // for a fixed number of runs at a time, so that the statement stays
  // prepared.
  static void add_wrong_answers(SqlConnection& c, std::vector<Run>& list, const std::map<int64_t, size_t>& index) {
    constexpr size_t ids_per_read = 50;
    static const std::string answers = [] {
      std::string sql = "SELECT run_id, question FROM wrong_answers WHERE run_id IN (";
      for (size_t i = 1; i <= ids_per_read; ++i) sql += (i > 1 ? ", $" : "$") + std::to_string(i);
      return sql + ") ORDER BY run_id, position";
    }();
    for (size_t from = 0; from < list.size(); from += ids_per_read) {
      // Places without a run hold the id 0, so the statement has 50 parameters each time: 120 runs
      // take three reads, the last with 20 ids and 30 zeros. A row whose run isn't in `index` is
      // dropped below.
      std::vector<SqlValue> ids(ids_per_read, SqlValue(int64_t{0}));
      for (size_t i = from; i < std::min(list.size(), from + ids_per_read); ++i) ids[i - from] = SqlValue(list[i].id);
      for (const auto& row : c.execute(answers, ids.data(), ids.size(), true)) {
        auto found = index.find(row.integer(0));
        if (found != index.end()) list[found->second].wrong.push_back(static_cast<int>(row.integer(1)));
      }
    }
  }

  // A row of run_columns, its log (or '') and the child's position after
  // them.
  static Run run_of(const SqlRow& row) {
    // `wrong` starts out empty; it comes from another table and is added by the caller.
    Run run{row.integer(0), row.text(1),    row.integer(2), row.text(3), drill_of(row.text(4)),
            row.integer(5), row.integer(6), row.integer(7), {},          row.text(10)};
    run.finished = row.integer(8) != 0;
    run.ended_after = static_cast<int>(row.integer(9));
    return run;
  }

  // A device's bucket as read from its row, changed in memory while the batch is worked through.
  // `at` is the time up to which refills have been credited. `used` is set when a run was newly
  // stored, and update_quotas writes back only those devices.
  struct DeviceQuota {
    int64_t device_id = 0;
    int64_t class_id = 0;
    int64_t tokens = 0;
    Millis at = 0;
    int64_t day = 0;
    int64_t day_runs = 0;
    Millis last_upload = 0;
    bool used = false;
  };

  // Charges one run to the device's bucket at `now`; the wait where it is
  // empty or the day's runs are used up.
  static std::optional<Millis> charge(DeviceQuota& q, Millis now) {
    constexpr Millis day_length = 24 * 60 * 60 * 1000;
    const int64_t day = now / day_length;
    // `day` counts whole spans of 24 hours of Millis, so the daily allowance starts again at those
    // borders and not at local midnight.
    if (day != q.day) {
      q.day = day;
      q.day_runs = 0;
    }
    // Only whole refills are credited, and `at` moves on by just those, so the remainder counts
    // towards the next token. If a refill took 1,000 ms, 2,500 ms would give two tokens and move
    // `at` by 2,000. With the bucket full `at` becomes `now`, since time can't be saved up beyond
    // quota_burst. A `now` before `at` credits nothing.
    if (now > q.at) {
      const int64_t refills = (now - q.at) / quota_refill;
      q.tokens = std::min(quota_burst, q.tokens + refills);
      q.at = q.tokens == quota_burst ? now : q.at + refills * quota_refill;
    }
    // The day's limit is tested before a token is taken, and the wait runs to the next day's
    // border. A refusal may already have changed the day and the refills in q; both callers put
    // their copy back.
    if (q.day_runs >= quota_per_day) return (day + 1) * day_length - now;
    // At least 1 ms, so that a refusal doesn't carry a wait of zero.
    if (q.tokens < 1) return std::max<Millis>(q.at + quota_refill - now, 1);
    --q.tokens;
    ++q.day_runs;
    return std::nullopt;
  }

  // "$n+1", or SQLite's "?" (the next value; its "$N" is looked up through
  // all the names before it, slow for thousands).
  static std::string parameter(const SqlConnection& c, size_t n) {
    // `n` counts from 0, so 0 gives $1. As "?" carries no number, the values have to be bound in
    // the order in which their placeholders stand in the text.
    return c.dialect() == Dialect::sqlite ? "?" : "$" + std::to_string(n + 1);
  }

  // `from` is the number of values already bound before the list: 0 and 3 give "($1, $2, $3)", 2
  // and 2 give "($3, $4)".
  static std::string in_list(const SqlConnection& c, size_t from, size_t count) {
    std::string list = "(";
    for (size_t i = 0; i < count; ++i) list += (i ? ", " : "") + parameter(c, from + i);
    return list + ")";
  }

  // Undoes one charge. store_together charges all its runs before the insert shows which were new,
  // so putting back a copy would also wipe out the charges of later runs of the same device.
  static void refund(DeviceQuota& q) {
    q.tokens = std::min(quota_burst, q.tokens + 1);
    --q.day_runs;
  }

  // Each device's bucket after the batch: on PostgreSQL in one UPDATE (a
  // round trip), on SQLite a prepared one for each device (no new
  // statement to make).
  static void update_quotas(SqlConnection& c, const std::map<std::string, std::optional<DeviceQuota>>& devices) {
    if (c.dialect() == Dialect::sqlite) {
      for (const auto& [token, quota] : devices) {
        // Devices that are unknown or revoked, or that stored nothing new, aren't written, so a
        // resend leaves the row's values as they are.
        if (!quota || !quota->used) continue;
        c.query(
            "UPDATE devices SET quota_tokens = $2, quota_at = $3, quota_day = $4, quota_day_runs = $5, "
            "last_upload = CASE WHEN last_upload IS NULL OR last_upload < $6 THEN $6 ELSE last_upload END "
            "WHERE id = $1",
            {quota->device_id, quota->tokens, quota->at, quota->day, quota->day_runs, quota->last_upload});
      }
      return;
    }
    std::string sql = "WITH v (q_id, q_tokens, q_at, q_day, q_runs, q_last) AS (VALUES ";
    std::vector<SqlValue> values;
    for (const auto& [token, quota] : devices) {
      if (!quota || !quota->used) continue;
      sql += values.empty() ? "(" : ", (";
      // The casts give the parameters a type: within a VALUES list PostgreSQL would otherwise take
      // them for text, which doesn't fit the BIGINT columns. The six values below must follow the
      // order of the names in v.
      for (size_t k = 0; k < 6; ++k) sql += (k ? ", CAST(" : "CAST(") + parameter(c, values.size() + k) + " AS BIGINT)";
      sql += ")";
      for (int64_t value :
           {quota->device_id, quota->tokens, quota->at, quota->day, quota->day_runs, quota->last_upload}) {
        values.emplace_back(value);
      }
    }
    // With no device to write, the VALUES list would be empty, which is no valid SQL.
    if (values.empty()) return;
    sql +=
        ") UPDATE devices SET quota_tokens = v.q_tokens, quota_at = v.q_at, quota_day = v.q_day, "
        "quota_day_runs = v.q_runs, last_upload = CASE WHEN devices.last_upload IS NULL OR devices.last_upload < "
        "v.q_last THEN v.q_last ELSE devices.last_upload END FROM v WHERE devices.id = v.q_id";
    // last_upload only moves forward: the CASE in the statement keeps a later time that is already
    // stored.
    c.query_list(sql, values);
  }

  // The batch's work in its transaction, a statement for each step: the
  // devices (their rows held, PostgreSQL), the children, the runs, their
  // wrong answers, the devices' quota. Throws StorageError where a run
  // breaks a constraint.
  static void store_together(SqlConnection& c, const std::vector<PendingRun>& batch,
                             std::vector<RunOutcome>& outcomes) {
    using Kind = RunOutcome::Kind;
    // Works on the batch as a whole: look up, decide and charge, insert, then settle the outcomes.
    // A broken constraint fails everything together, and add_runs then falls back to store_batch.
    const bool postgresql = c.dialect() == Dialect::postgresql;
    std::map<std::string, std::optional<DeviceQuota>> devices;
    std::set<std::string> revoked;
    std::map<int64_t, std::optional<int64_t>> child_class;
    for (const auto& pending : batch) {
      // emplace keeps one entry for each token and child however many runs name it, so the lists
      // below ask for each just once, and the runs of one device share one bucket.
      devices.emplace(pending.token_hash, std::nullopt);
      child_class.emplace(pending.run.child_id, std::nullopt);
    }
    {
      std::vector<SqlValue> values;
      for (const auto& [token, quota] : devices) values.emplace_back(token);
      // Held in the order of their ids: two processes never wait on each
      // other's rows in a circle.
      for (const auto& row :
           c.query_list("SELECT token_hash, id, class_id, quota_tokens, quota_at, quota_day, quota_day_runs, revoked "
                        "FROM devices WHERE token_hash IN " +
                            in_list(c, 0, values.size()) + (postgresql ? " ORDER BY id FOR UPDATE" : ""),
                        values)) {
        auto found = devices.find(row.text(0));
        if (found == devices.end()) continue;
        // A revoked device gets no bucket but is remembered, so that its runs are answered with
        // `revoked` rather than `unknown_device`.
        if (!row.is_null(7)) {
          revoked.insert(row.text(0));
          continue;
        }
        found->second = DeviceQuota{
            row.integer(1), row.integer(2), row.integer(3), row.integer(4), row.integer(5), row.integer(6), 0, false};
      }
    }
    {
      std::vector<SqlValue> values;
      for (const auto& [id, class_id] : child_class) values.emplace_back(id);
      for (const auto& row :
           c.query_list("SELECT id, class_id FROM children WHERE id IN " + in_list(c, 0, values.size()), values)) {
        child_class[row.integer(0)] = row.integer(1);
      }
    }
    constexpr std::string_view stored_run =
        "SELECT class_id, child_id, drill, started, ended, log FROM runs WHERE uuid = $1";
    auto stored_before = [&](const NewRun& run, int64_t class_id) -> std::optional<Kind> {
      auto rows = c.query(stored_run, {run.uuid});
      if (rows.empty()) return std::nullopt;
      const auto& row = rows.front();
      bool same = row.integer(0) == class_id && row.integer(1) == run.child_id &&
                  row.text(2) == drill_name(run.drill) && row.integer(3) == run.started &&
                  row.integer(4) == run.ended && row.text(5) == run.log;
      return same ? Kind::existing : Kind::conflict;
    };
    std::vector<DeviceQuota*> quota_of(batch.size(), nullptr);
    std::set<std::string_view> uuids;
    std::vector<size_t> inserting;
    std::vector<size_t> again;  // a run id met before in the batch
    for (size_t i = 0; i < batch.size(); ++i) {
      const NewRun& run = batch[i].run;
      auto& device = devices[batch[i].token_hash];
      if (!device) {
        outcomes[i] = {revoked.contains(batch[i].token_hash) ? Kind::revoked : Kind::unknown_device, 0, ""};
        continue;
      }
      quota_of[i] = &*device;
      // A child that wasn't found holds an empty optional, which is unequal to every class id, so
      // it ends as wrong_child too.
      if (child_class[run.child_id] != device->class_id) {
        outcomes[i] = {Kind::wrong_child, 0, ""};
        continue;
      }
      // A repeated run id waits until the insert is done and costs no quota. Inserted together,
      // the two would give back a single id, and both would then pass for newly created.
      if (!uuids.insert(run.uuid).second) {
        again.push_back(i);
        continue;
      }
      const DeviceQuota before = *device;
      if (auto wait = charge(*device, run.received)) {
        *device = before;
        // A resend of a stored run costs nothing, even with the bucket
        // empty.
        auto stored = stored_before(run, device->class_id);
        outcomes[i] = stored ? RunOutcome{*stored, 0, ""} : RunOutcome{Kind::quota, *wait, ""};
        continue;
      }
      inserting.push_back(i);
    }
    std::map<std::string, int64_t> inserted;
    if (!inserting.empty()) {
      std::string sql =
          "INSERT INTO runs (uuid, class_id, child_id, device_id, drill, started, ended, received, wrong_count, log, "
          "finished, ended_after) VALUES ";
      std::vector<SqlValue> values;
      values.reserve(inserting.size() * 12);
      for (size_t i : inserting) {
        const NewRun& run = batch[i].run;
        sql += values.empty() ? "(" : ", (";
        for (size_t k = 0; k < 12; ++k) sql += (k ? ", " : "") + parameter(c, values.size() + k);
        sql += ")";
        values.emplace_back(run.uuid);
        values.emplace_back(quota_of[i]->class_id);
        values.emplace_back(run.child_id);
        values.emplace_back(quota_of[i]->device_id);
        values.emplace_back(drill_name(run.drill));
        values.emplace_back(run.started);
        values.emplace_back(run.ended);
        values.emplace_back(run.received);
        values.emplace_back(static_cast<int64_t>(run.wrong.size()));
        values.push_back(SqlValue::blob(run.log));
        values.emplace_back(int64_t{run.finished ? 1 : 0});
        values.emplace_back(run.ended_after);
      }
      sql += " ON CONFLICT (uuid) DO NOTHING RETURNING uuid, id";
      // The ids are matched by uuid, not by order: runs that were already stored return no row,
      // and SQL promises no order for RETURNING.
      for (const auto& row : c.query_list(sql, values)) inserted[row.text(0)] = row.integer(1);
    }
    std::vector<std::pair<int64_t, const NewRun*>> stored;
    for (size_t i : inserting) {
      const NewRun& run = batch[i].run;
      DeviceQuota& quota = *quota_of[i];
      auto found = inserted.find(run.uuid);
      if (found == inserted.end()) {
        // Stored before: by an earlier send whose answer was lost, or by
        // another process just now.
        refund(quota);
        outcomes[i] = {stored_before(run, quota.class_id).value_or(Kind::conflict), 0, ""};
        continue;
      }
      // Set only for a run that was really new, so resends alone leave the device's row unwritten.
      quota.used = true;
      quota.last_upload = std::max(quota.last_upload, run.received);
      stored.emplace_back(found->second, &run);
      outcomes[i] = {Kind::created, 0, "", quota.class_id, found->second};
    }
    // By now the first run with this id is in the table, so the repeat is compared with it: the
    // same content is `existing`, other content a `conflict`.
    for (size_t i : again) {
      outcomes[i] = {stored_before(batch[i].run, quota_of[i]->class_id).value_or(Kind::conflict), 0, ""};
    }
    // Only the runs that were newly inserted are in `stored`. Resends get neither answers nor
    // totals a second time.
    insert_wrong_answers(c, stored);
    insert_answers(c, stored);
    add_to_totals(c, stored, 1);
    update_quotas(c, devices);
  }

  // The batch's work inside its transaction. `at` names the run being
  // stored, for a failure that belongs to it.
  static void store_batch(SqlConnection& c, const std::vector<PendingRun>& batch, const std::vector<bool>& left_out,
                          std::vector<RunOutcome>& outcomes, size_t& at) {
    using Kind = RunOutcome::Kind;
    std::map<std::string, std::optional<DeviceQuota>> devices;
    std::map<int64_t, std::optional<int64_t>> child_class;
    std::set<std::string> revoked;
    // Each run's id and wrong answers are kept until the one INSERT of them.
    std::vector<std::pair<int64_t, const NewRun*>> stored_runs;
    // The devices first, in the order of their tokens: two processes that
    // hold some of the same rows took them in the same order (PostgreSQL:
    // no deadlock).
    for (size_t i = 0; i < batch.size(); ++i) {
      if (!left_out[i]) devices.emplace(batch[i].token_hash, std::nullopt);
    }
    for (auto& [token, quota] : devices) {
      // PostgreSQL: an UPDATE that changes nothing holds the device's row
      // until the commit, so that another process charges its bucket
      // after this one. SQLite's write transaction holds the whole file.
      auto rows = c.query(c.dialect() == Dialect::sqlite
                              ? "SELECT id, class_id, quota_tokens, quota_at, quota_day, quota_day_runs FROM devices "
                                "WHERE token_hash = $1 AND revoked IS NULL"
                              : "UPDATE devices SET quota_at = quota_at WHERE token_hash = $1 AND revoked IS NULL "
                                "RETURNING id, class_id, quota_tokens, quota_at, quota_day, quota_day_runs",
                          {token});
      if (rows.empty()) {
        // Kept after revoking: a token refused for good, not an unknown one.
        if (!c.query("SELECT 1 FROM devices WHERE token_hash = $1", {token}).empty()) revoked.insert(token);
        continue;
      }
      const auto& row = rows.front();
      quota = DeviceQuota{
          row.integer(0), row.integer(1), row.integer(2), row.integer(3), row.integer(4), row.integer(5), 0, false};
    }
    for (size_t i = 0; i < batch.size(); ++i) {
      if (left_out[i]) continue;
      // Set before the run's first statement, so that an exception from here on is put down to
      // this run.
      at = i;
      const PendingRun& pending = batch[i];
      const NewRun& run = pending.run;
      auto device = devices.find(pending.token_hash);
      if (!device->second) {
        outcomes[i] = {revoked.contains(pending.token_hash) ? Kind::revoked : Kind::unknown_device, 0, ""};
        continue;
      }
      DeviceQuota& quota = *device->second;
      // Each child is looked up once per batch. A child that doesn't exist is remembered as empty
      // and so compares unequal to the device's class.
      auto child = child_class.find(run.child_id);
      if (child == child_class.end()) {
        auto rows = c.query("SELECT class_id FROM children WHERE id = $1", {run.child_id});
        child = child_class.emplace(run.child_id, rows.empty() ? std::nullopt : rows.front().maybe_integer(0)).first;
      }
      if (child->second != quota.class_id) {
        outcomes[i] = {Kind::wrong_child, 0, ""};
        continue;
      }
      const std::string drill(drill_name(run.drill));
      auto same_as_stored = [&](const SqlRows& rows) {
        const auto& row = rows.front();
        return row.integer(0) == quota.class_id && row.integer(1) == run.child_id && row.text(2) == drill &&
               row.integer(3) == run.started && row.integer(4) == run.ended && row.text(5) == run.log;
      };
      constexpr std::string_view stored_run =
          "SELECT class_id, child_id, drill, started, ended, log FROM runs WHERE uuid = $1";
      auto stored_before = [&]() -> std::optional<Kind> {
        auto rows = c.query(stored_run, {run.uuid});
        if (rows.empty()) return std::nullopt;
        return same_as_stored(rows) ? Kind::existing : Kind::conflict;
      };
      // Charged first and given back where the run was stored before (its
      // answer was lost): a resend costs no quota, and a new run no look.
      const DeviceQuota before = quota;
      if (auto wait = charge(quota, run.received)) {
        quota = before;
        auto stored = stored_before();
        outcomes[i] = stored ? RunOutcome{*stored, 0, ""} : RunOutcome{Kind::quota, *wait, ""};
        continue;
      }
      auto inserted = c.query(insert_run, {run.uuid, quota.class_id, run.child_id, quota.device_id, drill, run.started,
                                           run.ended, run.received, static_cast<int64_t>(run.wrong.size()),
                                           SqlValue::blob(run.log), int64_t{run.finished ? 1 : 0}, run.ended_after});
      if (inserted.empty()) {
        // The copy is enough here, unlike in store_together: the insert follows directly on its
        // charge, so no other run has been charged in between.
        quota = before;
        outcomes[i] = {stored_before().value_or(Kind::conflict), 0, ""};
        continue;
      }
      quota.used = true;
      quota.last_upload = std::max(quota.last_upload, run.received);
      stored_runs.emplace_back(inserted.front().integer(0), &run);
      outcomes[i] = {Kind::created, 0, "", quota.class_id, inserted.front().integer(0)};
    }
    // What follows concerns the whole batch. A failure from here on can't be put down to one run,
    // and add_runs then gives up instead of leaving one out.
    at = batch.size();
    insert_wrong_answers(c, stored_runs);
    insert_answers(c, stored_runs);
    add_to_totals(c, stored_runs, 1);
    update_quotas(c, devices);
  }

  // Rows of `columns` values each as one INSERT of many rows, split only
  // beyond what one statement may carry (SQLite takes 32,766 values). `add`
  // appends a row's values; `finish` sends what is left.
  class RowInserter {
   public:
    // 30,000 values per statement make 10,000 rows of 3 columns or 7,500 rows of 4. `head` is kept
    // as a view, so its text must outlive the inserter; the callers pass literals.
    RowInserter(SqlConnection& c, std::string_view head, size_t columns)
        : c_(c), head_(head), columns_(columns), rows_per_statement_(30000 / columns) {}
    // Writes the placeholders of a new row and hands out the list for its values. The caller must
    // append exactly `columns` values before the next call, since the numbering and the row count
    // go by the size of that list. A full statement is sent first, and the row then begins a new
    // one.
    std::vector<SqlValue>& row() {
      if (values_.size() / columns_ >= rows_per_statement_) flush();
      sql_ += sql_.empty() ? std::string(head_) + " VALUES (" : ", (";
      for (size_t k = 0; k < columns_; ++k) sql_ += (k ? ", " : "") + parameter(c_, values_.size() + k);
      sql_ += ")";
      return values_;
    }
    // Must be called after the last row, as there is no destructor that sends the rest. Without
    // rows no statement is sent.
    void finish() { flush(); }

   private:
    void flush() {
      if (values_.empty()) return;
      c_.query_list(sql_, values_);
      sql_.clear();
      values_.clear();
    }
    SqlConnection& c_;
    std::string_view head_;
    size_t columns_;
    size_t rows_per_statement_;
    std::string sql_;
    std::vector<SqlValue> values_;
  };

  // All the batch's wrong answers in one INSERT of many rows.
  static void insert_wrong_answers(SqlConnection& c, const std::vector<std::pair<int64_t, const NewRun*>>& runs) {
    RowInserter rows(c, "INSERT INTO wrong_answers (run_id, position, question)", 3);
    for (const auto& [run_id, run] : runs) {
      // Positions count from 1 within each run and keep the order of the answers, by which
      // add_wrong_answers and runs() sort them again.
      int64_t position = 0;
      for (int question : run->wrong) {
        auto& values = rows.row();
        values.emplace_back(run_id);
        values.emplace_back(++position);
        values.emplace_back(question);
      }
    }
    rows.finish();
  }

  // The keys pressed of the batch's runs, likewise in one INSERT.
  static void insert_answers(SqlConnection& c, const std::vector<std::pair<int64_t, const NewRun*>>& runs) {
    RowInserter rows(c, "INSERT INTO answers (run_id, position, question, answer_key)", 4);
    for (const auto& [run_id, run] : runs) {
      int64_t position = 0;
      for (const Answer& answer : run->answers) {
        auto& values = rows.row();
        values.emplace_back(run_id);
        values.emplace_back(++position);
        values.emplace_back(answer.question);
        // The key is a digit character and is stored as its number, '3' as 3; answer_tally reads
        // the range 1 to 7.
        values.emplace_back(int64_t{answer.key - '0'});
      }
    }
    rows.finish();
  }

  // The default comparison sorts by child and then by drill. A map with this key thus updates the
  // rows of drill_totals in one fixed order, the same for transactions that touch the same
  // children.
  struct TotalKey {
    int64_t child_id;
    std::string drill;
    auto operator<=>(const TotalKey&) const = default;
  };
  struct Total {
    int64_t runs = 0;
    int64_t wrong = 0;
  };

  // Counts runs into (or, `sign` -1, out of) their children's totals: a
  // statement for each child and drill the runs touch.
  static void change_totals(SqlConnection& c, const std::map<TotalKey, Total>& totals, int64_t sign) {
    // The first run of a child and drill makes the row; later ones add to it. With `sign` -1 a
    // total of 2 runs and 5 wrong adds -2 and -5.
    for (const auto& [key, total] : totals) {
      c.query(
          "INSERT INTO drill_totals (child_id, drill, runs, wrong_total) VALUES ($1, $2, $3, $4) "
          "ON CONFLICT (child_id, drill) DO UPDATE SET runs = drill_totals.runs + $3, "
          "wrong_total = drill_totals.wrong_total + $4",
          {key.child_id, key.drill, sign * total.runs, sign * total.wrong});
    }
  }

  // Sums up before writing, so three runs of one child and drill with 0, 2 and 1 wrong answers
  // become one statement that adds 3 and 3.
  static void add_to_totals(SqlConnection& c, const std::vector<std::pair<int64_t, const NewRun*>>& runs,
                            int64_t sign) {
    std::map<TotalKey, Total> totals;
    for (const auto& [id, run] : runs) {
      Total& total = totals[TotalKey{run->child_id, std::string(drill_name(run->drill))}];
      ++total.runs;
      total.wrong += static_cast<int64_t>(run->wrong.size());
    }
    change_totals(c, totals, sign);
  }

  // Returns no row when the uuid is already stored, which is how add_run and store_batch notice a
  // resend. Both bind the twelve values in this order.
  static constexpr std::string_view insert_run =
      "INSERT INTO runs (uuid, class_id, child_id, device_id, drill, started, ended, received, wrong_count, log, "
      "finished, ended_after) VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, $12) "
      "ON CONFLICT (uuid) DO NOTHING RETURNING id";

  ConnectionPool pool_;
  // Holds a single connection for SQLite and is null for PostgreSQL. add_runs also goes by this to
  // choose between one statement for many rows and a run at a time.
  std::unique_ptr<ConnectionPool> writer_pool_;
};

}  // namespace

std::unique_ptr<Store> open_store(const std::string& url, StoreOptions options) {
  ConnectionPool::Opener open;
  size_t connections = options.connections;
  bool one_writer = false;
  if (url.starts_with("sqlite:")) {
    one_writer = true;
    std::string path = url.substr(std::string_view("sqlite:").size());
    if (path.starts_with("//")) path = path.substr(2);
    if (path.empty()) throw StorageError("Die Datenbank-Adresse sqlite: nennt keine Datei (sqlite:DATEI).");
    // The file the first connection opened is the store's: a later
    // connection opens that one or none, so that a file deleted under the
    // server is not made anew, empty, by the next connection (answering
    // health checks while the writes fail).
    struct FileIdentity {
      std::mutex mutex;
      std::optional<std::pair<dev_t, ino_t>> id;  // guarded by mutex
    };
    // Shared, because SqlStore copies the opener into both of its pools, and both have to compare
    // with the same first file.
    auto file = std::make_shared<FileIdentity>();
    open = [path, file] {
      // Held until the connection is open, so connections open one at a time and the first file is
      // recorded before the next opening tests it.
      std::lock_guard lock(file->mutex);
      struct stat status {};
      // Device and inode identify the file itself. A restored or newly made file under the same
      // path has others, and is refused until the server starts again.
      if (file->id && (::stat(path.c_str(), &status) != 0 || status.st_dev != file->id->first ||
                       status.st_ino != file->id->second)) {
        throw StorageUnavailable("Die Datenbankdatei " + path +
                                 " wurde gelöscht oder ersetzt; der Server nimmt nichts mehr an. Bitte den Server "
                                 "neu starten (und die Datei aus der Sicherung zurückholen).");
      }
      auto connection = open_sqlite(path);
      // Recorded after opening, since the file may not have existed before. If stat fails, the
      // identity stays empty and the next opening records it.
      if (!file->id && ::stat(path.c_str(), &status) == 0) file->id.emplace(status.st_dev, status.st_ino);
      return connection;
    };
    // A few connections let readers run beside the one writer.
    connections = std::min<size_t>(connections, 8);
  } else if (url.starts_with("postgresql://") || url.starts_with("postgres://")) {
    open = [url] { return open_postgresql(url); };
  } else {
    throw StorageError("Unbekannte Datenbank-Adresse: erwartet sqlite:DATEI oder postgresql://…");
  }
  try {
    // The constructor already connects and migrates, so an address that can't be reached shows up
    // here and not at the first request. StorageUnavailable is turned into StorageError with the
    // reason attached.
    return std::make_unique<SqlStore>(std::move(open), connections, one_writer);
  } catch (const StorageUnavailable& e) {
    throw StorageError(std::string("Die Datenbank lässt sich nicht öffnen: ") + e.what());
  }
}

}  // namespace drills::classroom
