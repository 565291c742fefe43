#include "classroom/schema.h"

#include <climits>
#include <string>
#include <vector>

#include "classroom/log_format.h"
#include "classroom/sql.h"

namespace drills::classroom {

namespace {

// Each migration is one step of the schema; a database records the last
// step it has taken. Steps are only ever added at the end: a step once
// released never changes. In the statements {id} is a table's own key,
// {int} a 64-bit integer and {blob} bytes, as each database writes them;
// {clustered} keeps a table's rows in the order of its primary key
// (SQLite: a tally reads them from the key alone).
struct Migration {
  int version;
  std::vector<std::string_view> statements;
  // What the statements alone cannot do, run after them in the same
  // transaction.
  void (*then)(SqlConnection&) = nullptr;
};

// Runs stored before they said how they ended: a dayquiz log tells it
// (its footer), read in pieces so that a large database is never held at
// once; a sumquiz log does not, and such runs stay finished.
void mark_early_ends(SqlConnection& c) {
  constexpr int64_t piece = 500;
  int64_t after = INT64_MIN;
  for (;;) {
    auto rows =
        c.query("SELECT id, log FROM runs WHERE drill = 'dayquiz' AND id > $1 ORDER BY id LIMIT $2", {after, piece});
    for (const auto& row : rows) {
      const ParsedLog parsed = parse_log(Drill::dayquiz, row.text(1));
      if (parsed.ok && !parsed.finished) {
        c.query("UPDATE runs SET finished = 0, ended_after = $2 WHERE id = $1", {row.integer(0), parsed.reached});
      }
    }
    if (static_cast<int64_t>(rows.size()) < piece) return;
    after = rows.back().integer(0);
  }
}

// clang-format off
const std::vector<Migration> migrations = {
    {1, {
        "CREATE TABLE teachers ("
        " id {id}, name TEXT NOT NULL UNIQUE, password_hash TEXT NOT NULL, created {int} NOT NULL)",
        // Sessions and secrets are stored as hashes only.
        "CREATE TABLE sessions ("
        " token_hash TEXT PRIMARY KEY,"
        " teacher_id {int} NOT NULL REFERENCES teachers(id) ON DELETE CASCADE,"
        " expires {int} NOT NULL)",
        "CREATE INDEX sessions_by_teacher ON sessions (teacher_id)",
        "CREATE INDEX sessions_by_expiry ON sessions (expires)",
        // Kept here, not in the process, so that several processes behind a
        // load balancer count the same failures.
        "CREATE TABLE login_failures ("
        " subject TEXT PRIMARY KEY, failures {int} NOT NULL, last_failure {int} NOT NULL)",
        "CREATE INDEX login_failures_by_time ON login_failures (last_failure)",
        "CREATE TABLE classes ("
        " id {id},"
        " teacher_id {int} NOT NULL REFERENCES teachers(id) ON DELETE CASCADE,"
        " name TEXT NOT NULL, join_hash TEXT UNIQUE, created {int} NOT NULL,"
        " UNIQUE (teacher_id, name))",
        "CREATE TABLE children ("
        " id {id},"
        " class_id {int} NOT NULL REFERENCES classes(id) ON DELETE CASCADE,"
        " name TEXT NOT NULL, position {int} NOT NULL,"
        " UNIQUE (class_id, name))",
        "CREATE TABLE devices ("
        " id {id},"
        " class_id {int} NOT NULL REFERENCES classes(id) ON DELETE CASCADE,"
        " token_hash TEXT NOT NULL UNIQUE, joined {int} NOT NULL, last_upload {int}, revoked {int})",
        "CREATE INDEX devices_by_class ON devices (class_id)",
        "CREATE TABLE runs ("
        " id {id}, uuid TEXT NOT NULL UNIQUE,"
        " class_id {int} NOT NULL REFERENCES classes(id) ON DELETE CASCADE,"
        " child_id {int} NOT NULL REFERENCES children(id) ON DELETE CASCADE,"
        " device_id {int} REFERENCES devices(id) ON DELETE SET NULL,"
        " drill TEXT NOT NULL, started {int} NOT NULL, ended {int} NOT NULL, received {int} NOT NULL,"
        " wrong_count {int} NOT NULL, log {blob} NOT NULL)",
        // The class page and the drill chart read a class's runs by child
        // and drill; the retention job by time.
        "CREATE INDEX runs_by_child ON runs (child_id, drill, ended, wrong_count)",
        "CREATE INDEX runs_by_class ON runs (class_id, drill)",
        "CREATE INDEX runs_by_device ON runs (device_id)",
        "CREATE INDEX runs_by_ended ON runs (ended)",
        "CREATE INDEX runs_by_received ON runs (received)",
        "CREATE TABLE wrong_answers ("
        " run_id {int} NOT NULL REFERENCES runs(id) ON DELETE CASCADE,"
        " position {int} NOT NULL, question {int} NOT NULL,"
        " PRIMARY KEY (run_id, position))",
    }},
    {2, {
        // Each device's upload quota, a token bucket: the runs it may still
        // send at once, the time the bucket was last filled, and the runs of
        // the current day (days since the epoch, UTC). New devices start
        // full.
        "ALTER TABLE devices ADD COLUMN quota_tokens {int} NOT NULL DEFAULT 100",
        "ALTER TABLE devices ADD COLUMN quota_at {int} NOT NULL DEFAULT 0",
        "ALTER TABLE devices ADD COLUMN quota_day {int} NOT NULL DEFAULT 0",
        "ALTER TABLE devices ADD COLUMN quota_day_runs {int} NOT NULL DEFAULT 0",
        // Sessions end when idle and when old; a teacher's oldest ends
        // first.
        "ALTER TABLE sessions ADD COLUMN created {int} NOT NULL DEFAULT 0",
        "ALTER TABLE sessions ADD COLUMN last_used {int} NOT NULL DEFAULT 0",
        "CREATE INDEX sessions_by_teacher_age ON sessions (teacher_id, created)",
        // Login attempts per address, counted before the password is
        // checked; the next attempt waits until next_at.
        "CREATE TABLE login_attempts ("
        " subject TEXT PRIMARY KEY, attempts {int} NOT NULL, next_at {int} NOT NULL, last_attempt {int} NOT NULL)",
        "CREATE INDEX login_attempts_by_time ON login_attempts (last_attempt)",
        // The class list: each class's count and last run (of each drill)
        // from the index alone; the drill chart by class and drill as
        // before, from the same index. A child's pages and the exports: by
        // (ended, id), children in class order.
        "DROP INDEX runs_by_class",
        "CREATE INDEX runs_by_class_ended ON runs (class_id, drill, ended)",
        "CREATE INDEX runs_by_child_ended ON runs (child_id, ended, id)",
        "CREATE INDEX children_by_position ON children (class_id, position, id)",
    }},
    {3, {
        // How each run ended: played to the end, or after which question.
        "ALTER TABLE runs ADD COLUMN finished {int} NOT NULL DEFAULT 1",
        "ALTER TABLE runs ADD COLUMN ended_after {int} NOT NULL DEFAULT 9",
        // A child's last runs of a drill, newest first, for the trend. The
        // weeks of a child or a class, and who played in a time range, from
        // the indexes alone (the class list's last runs as before).
        "CREATE INDEX runs_by_child_drill ON runs (child_id, drill, ended, id)",
        "DROP INDEX runs_by_child",
        "CREATE INDEX runs_by_child_marks ON runs (child_id, drill, ended, wrong_count, finished)",
        "DROP INDEX runs_by_class_ended",
        "CREATE INDEX runs_by_class_marks ON runs (class_id, drill, ended, wrong_count, finished, child_id)",
        // The keys pressed, in order, where the device sent them.
        "CREATE TABLE answers ("
        " run_id {int} NOT NULL REFERENCES runs(id) ON DELETE CASCADE,"
        " position {int} NOT NULL, question {int} NOT NULL, answer_key {int} NOT NULL,"
        " PRIMARY KEY (run_id, position)){clustered}",
        // A device's name, as it joined or as the teacher renamed it.
        "ALTER TABLE devices ADD COLUMN name TEXT NOT NULL DEFAULT ''",
        // Colleagues who see and manage a class beside its owner, in the
        // order they were added (the first takes it over from a removed
        // owner).
        "CREATE TABLE class_teachers ("
        " id {id},"
        " class_id {int} NOT NULL REFERENCES classes(id) ON DELETE CASCADE,"
        " teacher_id {int} NOT NULL REFERENCES teachers(id) ON DELETE CASCADE,"
        " UNIQUE (class_id, teacher_id))",
        "CREATE INDEX class_teachers_by_teacher ON class_teachers (teacher_id, class_id)",
        // Each child's runs and wrong answers per drill, kept with the runs
        // (stored and deleted in the same transactions): the class page
        // reads a row per child and drill, not every run.
        "CREATE TABLE drill_totals ("
        " child_id {int} NOT NULL REFERENCES children(id) ON DELETE CASCADE,"
        " drill TEXT NOT NULL, runs {int} NOT NULL, wrong_total {int} NOT NULL,"
        " PRIMARY KEY (child_id, drill))",
        "INSERT INTO drill_totals (child_id, drill, runs, wrong_total) "
        "SELECT child_id, drill, COUNT(*), SUM(wrong_count) FROM runs GROUP BY child_id, drill",
    }, mark_early_ends},
};
// clang-format on

std::string expand(std::string_view statement, Dialect dialect) {
  const bool sqlite = dialect == Dialect::sqlite;
  const std::pair<std::string_view, std::string_view> types[] = {
      {"{id}", sqlite ? "INTEGER PRIMARY KEY" : "BIGINT GENERATED BY DEFAULT AS IDENTITY PRIMARY KEY"},
      {"{int}", sqlite ? "INTEGER" : "BIGINT"},
      {"{blob}", sqlite ? "BLOB" : "BYTEA"},
      {"{clustered}", sqlite ? " WITHOUT ROWID" : ""},
  };
  std::string out(statement);
  for (const auto& [name, type] : types) {
    for (size_t at = out.find(name); at != std::string::npos; at = out.find(name, at + type.size())) {
      out.replace(at, name.size(), type);
    }
  }
  return out;
}

// Any number, the same in every process: it keeps two processes from
// migrating one PostgreSQL database at once.
constexpr int64_t migration_lock = 0x636c6173;

}  // namespace

int latest_schema_version() { return migrations.back().version; }

void migrate(SqlConnection& connection) {
  connection.begin(true);
  try {
    if (connection.dialect() == Dialect::postgresql) {
      connection.query("SELECT pg_advisory_xact_lock($1)", {migration_lock});
    }
    connection.query("CREATE TABLE IF NOT EXISTS schema_version (version INTEGER NOT NULL)");
    auto rows = connection.query("SELECT version FROM schema_version");
    int version = 0;
    if (rows.empty()) {
      connection.query("INSERT INTO schema_version (version) VALUES (0)");
    } else {
      version = static_cast<int>(rows.front().integer(0));
    }
    if (version > latest_schema_version()) {
      throw StorageError("Die Datenbank hat die Schemaversion " + std::to_string(version) +
                         ", dieses classroom kennt nur die Versionen bis " + std::to_string(latest_schema_version()) +
                         ". Sie stammt von einem neueren classroom: bitte dieses verwenden. Die Datenbank bleibt, "
                         "wie sie ist.");
    }
    for (const auto& migration : migrations) {
      if (migration.version <= version) continue;
      for (auto statement : migration.statements) connection.query(expand(statement, connection.dialect()));
      if (migration.then) migration.then(connection);
    }
    if (version < latest_schema_version()) {
      connection.query("UPDATE schema_version SET version = $1", {latest_schema_version()});
    }
    connection.commit();
  } catch (...) {
    connection.rollback();
    throw;
  }
}

}  // namespace drills::classroom
