// The SQLite back-end: the embedded default. WAL mode with synchronous=FULL,
// so that a commit is on disk when it returns. In one process all writes
// take one connection in turn (the store sees to that); the busy timeout
// only waits for another process, such as an administrator's command.
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <unordered_map>
#include <vector>

#include "classroom/sql.h"

namespace drills::classroom {

namespace {

// How long a writer waits for another one before the request fails (and
// the device tries again later).
constexpr int busy_timeout_ms = 10000;

// The write-ahead log is cut back to this after a checkpoint, so that it
// does not keep every byte it ever grew into (on a disk that was full).
constexpr int64_t journal_size_limit = 16 * 1024 * 1024;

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

class SqliteConnection final : public SqlConnection {
 public:
  explicit SqliteConnection(const std::string& path) : path_(path) {
    const NewFileOwner owner(path);
    int rc =
        sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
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
      if (mode.empty() || mode.front().text(0) != "wal") {
        throw StorageError("Die SQLite-Datenbank " + path + " lässt sich nicht in den WAL-Modus schalten.");
      }
      query("PRAGMA synchronous = FULL", {});
      query("PRAGMA foreign_keys = ON", {});
      query("PRAGMA journal_size_limit = " + std::to_string(journal_size_limit), {});
      // Checkpoints as far apart as the log may grow: a page that many
      // commits change is copied into the file once.
      query("PRAGMA wal_autocheckpoint = " + std::to_string(journal_size_limit / 4096), {});
      owner.hand_over();
      // The file as it is now, to tell later whether it is still the one at
      // the path: a file deleted or replaced under the running server
      // would take every later commit with it.
      file_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
      struct stat status {};
      if (file_ < 0 || ::fstat(file_, &status) != 0) {
        throw StorageError("Die SQLite-Datenbank " + path + " lässt sich nicht lesen.");
      }
      device_ = status.st_dev;
      inode_ = status.st_ino;
    } catch (const StorageUnavailable& e) {
      close();
      throw StorageError("Die SQLite-Datenbank " + path + " lässt sich nicht einrichten: " + e.what());
    } catch (...) {
      close();
      throw;
    }
  }

  ~SqliteConnection() override { close(); }

  Dialect dialect() const override { return Dialect::sqlite; }

  SqlRows execute(std::string_view sql, const SqlValue* params, size_t param_count, bool keep) override {
    sqlite3_stmt* statement = keep ? prepare(sql) : prepare_once(sql);
    struct Finalizer {
      sqlite3_stmt* statement;
      bool keep;
      ~Finalizer() {
        if (!keep) sqlite3_finalize(statement);
      }
    } finalizer{statement, keep};
    sqlite3_reset(statement);
    sqlite3_clear_bindings(statement);
    int count = sqlite3_bind_parameter_count(statement);
    const std::vector<size_t>* numbers = keep ? &numbers_.at(statement) : nullptr;
    for (int i = 1; i <= count; ++i) {
      // "$N" binds the Nth value, wherever in the statement it stands; in a
      // statement made once they stand in order.
      size_t index = numbers ? (*numbers)[static_cast<size_t>(i - 1)] : static_cast<size_t>(i - 1);
      if (index >= param_count) throw StorageError("SQL: zu wenige Parameter");
      const SqlValue& value = params[index];
      int rc = SQLITE_OK;
      switch (value.kind) {
        case SqlValue::Kind::null:
          rc = sqlite3_bind_null(statement, i);
          break;
        case SqlValue::Kind::integer:
          rc = sqlite3_bind_int64(statement, i, value.integer);
          break;
        case SqlValue::Kind::text:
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
          cells.emplace_back(bytes ? std::string(static_cast<const char*>(bytes), size) : std::string());
        } else {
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

  void begin(bool write) override {
    run(write ? "BEGIN IMMEDIATE" : "BEGIN");
    writing_ = write;
  }

  void commit() override {
    // Nothing is acknowledged that would go with a deleted file.
    if (writing_) check_file();
    run("COMMIT");
    if (writing_ && full_) {
      // The first write after a full disk: the log goes back to its size.
      full_ = false;
      sqlite3_exec(db_, "PRAGMA wal_checkpoint(TRUNCATE)", nullptr, nullptr, nullptr);
    }
    writing_ = false;
  }

  void rollback() noexcept override {
    // A failed statement (a full disk) may have ended the transaction
    // already.
    if (db_ && !sqlite3_get_autocommit(db_)) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    writing_ = false;
    // A full disk: the log gives back what it can, so that the next write
    // finds room once space returns.
    if (db_ && full_) sqlite3_exec(db_, "PRAGMA wal_checkpoint(TRUNCATE)", nullptr, nullptr, nullptr);
  }

  // The handle is null only after close(), so a busy database or a full disk leaves the connection
  // in use.
  bool broken() const override { return db_ == nullptr; }

  void check_file() override {
    struct stat open_file {};
    struct stat at_path {};
    if (::fstat(file_, &open_file) != 0 || open_file.st_nlink == 0 || ::stat(path_.c_str(), &at_path) != 0 ||
        at_path.st_dev != device_ || at_path.st_ino != inode_) {
      throw StorageUnavailable("Die Datenbankdatei " + path_ +
                               " wurde gelöscht oder ersetzt; der Server nimmt nichts mehr an. Bitte den Server "
                               "neu starten (und die Datei aus der Sicherung zurückholen).");
    }
  }

 private:
  sqlite3_stmt* prepare(std::string_view sql) {
    auto found = statements_.find(std::string(sql));
    if (found != statements_.end()) return found->second;
    sqlite3_stmt* statement = nullptr;
    int rc = sqlite3_prepare_v3(db_, sql.data(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT, &statement,
                                nullptr);
    if (rc != SQLITE_OK) fail(rc);
    statements_.emplace(std::string(sql), statement);
    // Which value each parameter takes, looked up once: SQLite's lookup
    // of a name walks the list of all of them.
    std::vector<size_t> numbers;
    for (int i = 1; i <= sqlite3_bind_parameter_count(statement); ++i) {
      const char* name = sqlite3_bind_parameter_name(statement, i);
      numbers.push_back(name ? std::stoul(name + 1) - 1 : static_cast<size_t>(i - 1));
    }
    numbers_.emplace(statement, std::move(numbers));
    return statement;
  }

  sqlite3_stmt* prepare_once(std::string_view sql) {
    sqlite3_stmt* statement = nullptr;
    int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &statement, nullptr);
    if (rc != SQLITE_OK) fail(rc);
    return statement;
  }

  void run(const char* sql) {
    int rc = sqlite3_exec(db_, sql, nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) fail(rc);
  }

  [[noreturn]] void fail(int rc) {
    std::string message = "SQLite: " + std::string(sqlite3_errmsg(db_));
    if ((rc & 0xFF) == SQLITE_FULL) full_ = true;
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
    for (auto& [sql, statement] : statements_) sqlite3_finalize(statement);
    statements_.clear();
    numbers_.clear();
    if (db_) sqlite3_close(db_);
    db_ = nullptr;
    if (file_ >= 0) ::close(file_);
    file_ = -1;
  }

  std::string path_;
  sqlite3* db_ = nullptr;
  int file_ = -1;
  dev_t device_ = 0;
  ino_t inode_ = 0;
  bool writing_ = false;
  bool full_ = false;  // a write failed for space since the last checkpoint
  std::unordered_map<std::string, sqlite3_stmt*> statements_;
  std::unordered_map<sqlite3_stmt*, std::vector<size_t>> numbers_;  // by statement: the value of each parameter
};

}  // namespace

std::unique_ptr<SqlConnection> open_sqlite(const std::string& path) { return std::make_unique<SqliteConnection>(path); }

}  // namespace drills::classroom
