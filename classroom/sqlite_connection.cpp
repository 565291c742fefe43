// The SQLite back-end: the embedded default. WAL mode with synchronous=FULL,
// so that a commit is on disk when it returns; a busy timeout, so that
// writers from several threads queue instead of failing.
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <unordered_map>

#include "classroom/sql.h"
#include "classroom/store.h"

namespace drills::classroom {

namespace {

// How long a writer waits for another one before the request fails (and
// the device tries again later).
constexpr int busy_timeout_ms = 10000;

// An administrator who makes the first account as root against the
// service's database, before the service has ever run, would leave a file
// the service's own user cannot write. A database that root creates is
// given to the owner of its folder instead, with its journal files.
struct NewFileOwner {
  // Must be built before SQLite opens the path, since afterwards the file exists and no longer
  // counts as new. uid_ stays 0, meaning nothing to hand over, when the process is not root, the
  // file is already there, or the folder belongs to root or cannot be read.
  explicit NewFileOwner(const std::string& path) : path_(path) {
    struct stat status {};
    if (::geteuid() != 0 || ::stat(path.c_str(), &status) == 0) return;
    const size_t slash = path.rfind('/');
    // "classroom.db" gives ".", "/classroom.db" gives "/", and "/srv/data/classroom.db" gives
    // "/srv/data".
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    if (::stat(folder.c_str(), &status) != 0 || status.st_uid == 0) return;
    uid_ = status.st_uid;
    gid_ = status.st_gid;
  }
  void hand_over() const {
    if (uid_ == 0) return;
    // A journal file that does not exist is no error; any other failure makes opening the database
    // fail.
    for (const char* suffix : {"", "-wal", "-shm"}) {
      const std::string file = path_ + suffix;
      if (::chown(file.c_str(), uid_, gid_) != 0 && errno != ENOENT) {
        throw StorageError("Die neue SQLite-Datenbank " + path_ + " lässt sich nicht ihrem Ordner übergeben.");
      }
    }
  }

 private:
  std::string path_;
  uid_t uid_ = 0;
  gid_t gid_ = 0;
};

// Owns one database handle and the statements prepared on it. The handle is opened without
// SQLite's own mutex, so two threads must not use one connection at the same time.
class SqliteConnection final : public SqlConnection {
 public:
  explicit SqliteConnection(const std::string& path) {
    const NewFileOwner owner(path);
    int rc =
        sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
    // Even a failed open can leave a handle, which holds the message and must be closed; it is
    // null only when there was no memory for it.
    if (rc != SQLITE_OK) {
      std::string message = db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(rc);
      sqlite3_close(db_);
      db_ = nullptr;
      throw StorageError("Die SQLite-Datenbank " + path + " lässt sich nicht öffnen: " + message);
    }
    sqlite3_extended_result_codes(db_, 1);
    sqlite3_busy_timeout(db_, busy_timeout_ms);
    try {
      auto mode = query("PRAGMA journal_mode = WAL", {});
      // SQLite answers with the mode now in force, and may keep the old one without an error, so
      // the answer has to be compared.
      if (mode.empty() || mode.front().text(0) != "wal") {
        throw StorageError("Die SQLite-Datenbank " + path + " lässt sich nicht in den WAL-Modus schalten.");
      }
      // This setting and foreign_keys belong to the connection, not to the file, so each new
      // connection sets them again.
      query("PRAGMA synchronous = FULL", {});
      query("PRAGMA foreign_keys = ON", {});
      owner.hand_over();
    } catch (const StorageUnavailable& e) {
      // A constructor that throws gets no destructor call, so both handlers close the handle
      // themselves.
      close();
      throw StorageError("Die SQLite-Datenbank " + path + " lässt sich nicht einrichten: " + e.what());
    } catch (...) {
      close();
      throw;
    }
  }

  ~SqliteConnection() override { close(); }

  Dialect dialect() const override { return Dialect::sqlite; }

  SqlRows query(std::string_view sql, std::initializer_list<SqlValue> params) override {
    // The statement may come from the cache, perhaps left half bound by a call that threw. Reset
    // makes it bindable again, and clearing drops pointers to texts of the last call that may be
    // gone by now.
    sqlite3_stmt* statement = prepare(sql);
    sqlite3_reset(statement);
    sqlite3_clear_bindings(statement);
    int count = sqlite3_bind_parameter_count(statement);
    for (int i = 1; i <= count; ++i) {
      // "$N" binds the Nth value, wherever in the statement it stands.
      const char* name = sqlite3_bind_parameter_name(statement, i);
      // SQLite numbers named parameters in order of first appearance: in "a = $2 AND b = $1" the
      // first, i = 1, is called "$2" and takes index 1, the second value. A parameter without a
      // name goes by its position. Surplus values are ignored.
      size_t index = name ? std::stoul(name + 1) - 1 : static_cast<size_t>(i - 1);
      if (index >= params.size()) throw StorageError("SQL: zu wenige Parameter");
      const SqlValue& value = params.begin()[index];
      int rc = SQLITE_OK;
      switch (value.kind) {
        case SqlValue::Kind::null:
          rc = sqlite3_bind_null(statement, i);
          break;
        case SqlValue::Kind::integer:
          rc = sqlite3_bind_int64(statement, i, value.integer);
          break;
        case SqlValue::Kind::text:
          // SQLITE_STATIC makes SQLite keep the pointer instead of a copy; the caller's text has
          // to live until this call has read all rows.
          rc = sqlite3_bind_text64(statement, i, value.text.data(), value.text.size(), SQLITE_STATIC, SQLITE_UTF8);
          break;
        case SqlValue::Kind::blob:
          rc = sqlite3_bind_blob64(statement, i, value.text.data(), value.text.size(), SQLITE_STATIC);
          break;
      }
      if (rc != SQLITE_OK) fail(rc);
    }
    SqlRows rows;
    const int columns = sqlite3_column_count(statement);
    for (;;) {
      int rc = sqlite3_step(statement);
      if (rc == SQLITE_DONE) break;
      if (rc != SQLITE_ROW) {
        // Ends the failed statement before throwing, so that it holds nothing open when the caller
        // rolls back. The reset keeps the step's error message for fail().
        sqlite3_reset(statement);
        fail(rc);
      }
      std::vector<std::optional<std::string>> cells;
      cells.reserve(static_cast<size_t>(columns));
      for (int c = 0; c < columns; ++c) {
        int type = sqlite3_column_type(statement, c);
        if (type == SQLITE_NULL) {
          cells.emplace_back();
        } else if (type == SQLITE_BLOB) {
          const void* bytes = sqlite3_column_blob(statement, c);
          auto size = static_cast<size_t>(sqlite3_column_bytes(statement, c));
          // SQLite gives a null pointer for a blob of length zero; it becomes an empty string,
          // distinct from NULL's empty optional.
          cells.emplace_back(bytes ? std::string(static_cast<const char*>(bytes), size) : std::string());
        } else {
          // Numbers are converted to text here, 42 to "42". The size is asked for afterwards, so
          // that it counts the converted form.
          const unsigned char* text = sqlite3_column_text(statement, c);
          auto size = static_cast<size_t>(sqlite3_column_bytes(statement, c));
          cells.emplace_back(std::string(reinterpret_cast<const char*>(text), size));
        }
      }
      rows.emplace_back(std::move(cells));
    }
    sqlite3_reset(statement);
    return rows;
  }

  // A plain BEGIN takes no lock until its first statement; BEGIN IMMEDIATE waits for the write
  // lock here, up to the busy timeout.
  void begin(bool write) override { execute(write ? "BEGIN IMMEDIATE" : "BEGIN"); }

  void commit() override { execute("COMMIT"); }

  void rollback() noexcept override {
    // A failed statement (a full disk) may have ended the transaction
    // already.
    if (db_ && !sqlite3_get_autocommit(db_)) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
  }

  // The handle is null only after close(), so a busy database or a full disk leaves the connection
  // in use.
  bool broken() const override { return db_ == nullptr; }

 private:
  // Keeps each statement under its full SQL text until close(). The cache is never trimmed, so
  // texts should be fixed and values passed as parameters. Only the first statement of a text is
  // compiled; whatever follows it is ignored.
  sqlite3_stmt* prepare(std::string_view sql) {
    auto found = statements_.find(std::string(sql));
    if (found != statements_.end()) return found->second;
    sqlite3_stmt* statement = nullptr;
    int rc = sqlite3_prepare_v3(db_, sql.data(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT, &statement,
                                nullptr);
    if (rc != SQLITE_OK) fail(rc);
    statements_.emplace(std::string(sql), statement);
    return statement;
  }

  void execute(const char* sql) {
    int rc = sqlite3_exec(db_, sql, nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) fail(rc);
  }

  [[noreturn]] void fail(int rc) {
    std::string message = "SQLite: " + std::string(sqlite3_errmsg(db_));
    // The low byte of an extended code is its primary code: 517, a kind of SQLITE_BUSY, gives 5.
    // Conditions of the surroundings, such as locks, disk or memory, become StorageUnavailable;
    // the rest, such as a violated constraint or wrong SQL, StorageError.
    switch (rc & 0xFF) {
      case SQLITE_BUSY:
      case SQLITE_LOCKED:
      case SQLITE_FULL:
      case SQLITE_IOERR:
      case SQLITE_NOMEM:
      case SQLITE_CANTOPEN:
      case SQLITE_READONLY:
      case SQLITE_PROTOCOL:
        throw StorageUnavailable(message);
      default:
        throw StorageError(message);
    }
  }

  void close() {
    // Statements go first, because sqlite3_close refuses to close a handle that still has some. A
    // second call finds nothing left to do.
    for (auto& [sql, statement] : statements_) sqlite3_finalize(statement);
    statements_.clear();
    if (db_) sqlite3_close(db_);
    db_ = nullptr;
  }

  sqlite3* db_ = nullptr;
  std::unordered_map<std::string, sqlite3_stmt*> statements_;
};

}  // namespace

std::unique_ptr<SqlConnection> open_sqlite(const std::string& path) { return std::make_unique<SqliteConnection>(path); }

}  // namespace drills::classroom
