/*
 * Gives a test a fresh database, on SQLite or on a private PostgreSQL server that the test process
 * starts when first needed. BackendTest::SetUp() first makes sure the server runs and then stores
 * the new database's URL; without PostgreSQL the test is skipped, or fails under CI. The server
 * and the scratch folder are function-local statics, so they live until the process exits, and
 * their destructors clean up.
 */
#include "backends.h"

#include <pwd.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <pqxx/pqxx>

namespace drills::classroom::testing {

namespace {

namespace fs = std::filesystem;

const fs::path pg_bin = "/usr/lib/postgresql/15/bin";

bool in_ci() {
  const char* ci = std::getenv("CI");
  return ci && std::string(ci) == "true";
}

// Runs a shell command line whose parts are fixed or come from mkdtemp.
bool run(const std::string& command) { return std::system((command + " > /dev/null 2>&1").c_str()) == 0; }

struct Scratch {
  fs::path folder;
  Scratch() {
    std::string pattern = (fs::temp_directory_path() / "classroom-test-XXXXXX").string();
    // mkdtemp() replaces the X characters in place, so the pattern must be a writable string.
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    folder = pattern;
  }
  ~Scratch() {
    std::error_code ignored;
    fs::remove_all(folder, ignored);
  }
};

// initdb refuses to run as root: there the server runs as an unprivileged
// user that owns its folders.
class PostgresqlServer {
 public:
  // Tries the set-up once per process and remembers the outcome. After a failure, later tests get
  // the same reason without waiting again.
  bool start_once(std::string& why) {
    std::lock_guard lock(mutex_);
    if (tried_) {
      why = why_;
      return running_;
    }
    tried_ = true;
    running_ = set_up();
    why = why_;
    return running_;
  }

  void stop() { run(as_user(pg_ctl() + " -D " + data_.string() + " -m fast -w stop")); }

  void start() {
    // An empty listen_addresses turns TCP off, so the server is reached only through the socket in
    // folder_. The -F option switches fsync off until make_durable() has been called.
    run(as_user(pg_ctl() + " -D " + data_.string() + " -l " + (folder_ / "server.log").string() + " -o \"-k " +
                folder_.string() + " -c listen_addresses=" + (durable_ ? "" : " -F") + "\" -w start"));
  }

  // The fsync choice is a start option, so changing it takes a restart. stop() and start() do not
  // take mutex_, which lets them be called while it is held here.
  void make_durable() {
    std::lock_guard lock(mutex_);
    if (!running_ || durable_) return;
    stop();
    durable_ = true;
    start();
  }

  std::string url(const std::string& database) const {
    return "postgresql:///" + database + "?host=" + folder_.string() + "&user=classroom";
  }

  ~PostgresqlServer() {
    // An immediate stop skips the orderly shutdown, which is fine because the data is deleted
    // next.
    if (running_) run(as_user(pg_ctl() + " -D " + data_.string() + " -m immediate -w stop"));
    if (!folder_.empty()) {
      std::error_code ignored;
      fs::remove_all(folder_, ignored);
    }
  }

 private:
  std::string pg_ctl() const { return (pg_bin / "pg_ctl").string(); }

  std::string as_user(const std::string& command) const {
    return user_.empty() ? command : "runuser -u " + user_ + " -- " + command;
  }

  bool set_up() {
    if (!fs::exists(pg_bin / "initdb") || !fs::exists(pg_bin / "pg_ctl")) {
      why_ = "PostgreSQL 15 is not installed (" + pg_bin.string() + "; Debian package postgresql-15)";
      return false;
    }
    if (geteuid() == 0) {
      for (const char* name : {"postgres", "nobody"}) {
        if (getpwnam(name)) {
          user_ = name;
          break;
        }
      }
      if (user_.empty()) {
        why_ = "running as root, and there is no user postgres or nobody to run PostgreSQL as";
        return false;
      }
    }
    std::string pattern = (fs::temp_directory_path() / "classroom-pg-XXXXXX").string();
    if (!mkdtemp(pattern.data())) {
      why_ = "mkdtemp failed";
      return false;
    }
    folder_ = pattern;
    data_ = folder_ / "data";
    // mkdtemp() makes the folder accessible to its owner only, so the unprivileged user could not
    // work in it without this change of owner.
    if (!user_.empty() && !run("chown " + user_ + " " + folder_.string())) {
      why_ = "cannot hand " + folder_.string() + " to " + user_;
      return false;
    }
    if (!copy_template()) return false;
    start();
    try {
      // start() does not report whether it worked, so a real connection decides.
      pqxx::connection probe(url("postgres"));
    } catch (const std::exception& e) {
      why_ = std::string("PostgreSQL did not start: ") + e.what();
      return false;
    }
    return true;
  }

  // initdb takes most of a second; each test program copies one cluster
  // made once for the build tree, under a lock, instead.
  bool copy_template() {
    const fs::path cache = fs::path(DRILLS_BINARY_DIR) / "tests" / "classroom" / "postgresql-template";
    fs::create_directories(cache.parent_path());
    // The lock file lies beside the template, because the template folder itself may be removed
    // and rebuilt while the lock is held.
    int lock = ::open((cache.string() + ".lock").c_str(), O_CREAT | O_RDWR, 0600);
    if (lock < 0 || flock(lock, LOCK_EX) != 0) {
      why_ = "cannot lock the template cluster";
      return false;
    }
    bool ok = true;
    if (!fs::exists(cache / "PG_VERSION")) {
      std::error_code ignored;
      fs::remove_all(cache, ignored);
      // initdb runs in folder_, which its user owns, and the result is then copied to the build
      // tree. cp -a keeps the owner, which PostgreSQL requires to match the user that runs it.
      const fs::path fresh = folder_ / "template";
      ok = run(as_user((pg_bin / "initdb").string() + " -D " + fresh.string() +
                       " -U classroom --auth=trust -E UTF8 --no-instructions")) &&
           run("cp -a " + fresh.string() + " " + cache.string());
      fs::remove_all(fresh, ignored);
      if (!ok) why_ = "initdb failed";
    }
    ok = ok && run("cp -a " + cache.string() + " " + data_.string());
    if (!ok && why_.empty()) why_ = "cannot copy the template cluster";
    flock(lock, LOCK_UN);
    ::close(lock);
    return ok;
  }

  std::mutex mutex_;
  bool tried_ = false;
  bool running_ = false;
  bool durable_ = false;  // fsync on
  std::string why_;
  std::string user_;
  fs::path folder_;
  fs::path data_;
};

PostgresqlServer& server() {
  static PostgresqlServer instance;
  return instance;
}

Scratch& scratch() {
  static Scratch instance;
  return instance;
}

}  // namespace

bool postgresql_available(std::string& why) { return server().start_once(why); }

void stop_postgresql() { server().stop(); }

void start_postgresql() { server().start(); }

void make_postgresql_durable() { server().make_durable(); }

std::string scratch_folder() { return scratch().folder.string(); }

std::string fresh_database(const std::string& backend) {
  static int counter = 0;
  std::string name = "db" + std::to_string(++counter);
  if (backend == "sqlite") return "sqlite:" + (fs::path(scratch_folder()) / (name + ".sqlite")).string();
  pqxx::connection admin(server().url("postgres"));
  // CREATE DATABASE is not allowed inside a transaction block, hence the nontransaction.
  pqxx::nontransaction create(admin);
  create.exec("CREATE DATABASE " + name);
  return server().url(name);
}

void BackendTest::SetUp() {
  if (postgresql()) {
    std::string why;
    if (!postgresql_available(why)) {
      // FAIL and GTEST_SKIP both return from here, so no database is created in either case.
      if (in_ci()) FAIL() << "PostgreSQL cannot start under CI: " << why;
      GTEST_SKIP() << why;
    }
  }
  url_ = fresh_database(GetParam());
}

}  // namespace drills::classroom::testing
