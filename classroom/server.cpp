#include "classroom/server.h"

#include <httplib.h>
#include <malloc.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <ostream>
#include <thread>

#include "classroom/app.h"
#include "classroom/store.h"
#include "classroom/web_files.h"

namespace drills::classroom {

namespace {

// cpp-httplib listens with a backlog of 5; two hundred devices that send
// at once would see refused connections. The socket is its own, so the
// backlog is widened once it is bound.
template <class Base>
class WideServer : public Base {
 public:
  using Base::Base;
  void widen_backlog() { ::listen(this->svr_sock_, SOMAXCONN); }
};

// glibc gives every thread that allocates an arena of its own, up to eight
// per core, and each keeps what its requests once freed: after 200 devices'
// uploads a server at rest held twice the memory it started with. Two
// arenas serve the workers, whose time goes to the database and the
// network, as fast. An administrator's MALLOC_ARENA_MAX still wins.
constexpr int malloc_arenas = 2;

// The retention job's period.
constexpr auto retention_period = std::chrono::hours(1);

// Timeouts of a connection: a slow tablet on a school's Wi-Fi still gets
// its upload through; an idle connection gives its worker back soon. A
// browser keeps its connection open after an upload, and the worker stays
// with it for the keep-alive time: when 200 tablets send at once, those
// beyond the workers wait that long for each turn. One second is the least
// the HTTP library takes; a browser asks for a page's next file at once.
constexpr time_t read_timeout_seconds = 20;
constexpr time_t write_timeout_seconds = 20;
constexpr time_t keep_alive_seconds = 1;

std::string host_name() {
  char name[256] = {};
  if (gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') return "localhost";
  return name;
}

std::string shown_host(const ListenAddress& address) {
  if (address.host == "0.0.0.0" || address.host == "::" || address.host.empty()) return host_name();
  if (address.host.find(':') != std::string::npos) return "[" + address.host + "]";
  return address.host;
}

class Retention {
 public:
  Retention(App& app, std::ostream& out) : app_(app), out_(out), thread_([this] { run(); }) {}
  ~Retention() {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    wake_.notify_all();
    thread_.join();
  }

 private:
  void run() {
    std::unique_lock lock(mutex_);
    while (!stop_) {
      lock.unlock();
      try {
        int64_t deleted = app_.expire();
        if (deleted > 0) {
          out_ << "classroom: " << deleted << " Durchgänge nach Ablauf der Aufbewahrungsfrist gelöscht" << std::endl;
        }
      } catch (const std::exception& e) {
        out_ << "classroom: Löschen alter Durchgänge fehlgeschlagen: " << e.what() << std::endl;
      }
      lock.lock();
      wake_.wait_for(lock, retention_period, [this] { return stop_; });
    }
  }

  App& app_;
  std::ostream& out_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stop_ = false;  // guarded by mutex_
  std::thread thread_;
};

}  // namespace

std::optional<ListenAddress> parse_listen(const std::string& text) {
  size_t colon = text.rfind(':');
  if (colon == std::string::npos || colon + 1 == text.size()) return std::nullopt;
  ListenAddress address;
  address.host = text.substr(0, colon);
  if (address.host.starts_with('[')) {
    if (!address.host.ends_with(']')) return std::nullopt;
    address.host = address.host.substr(1, address.host.size() - 2);
  } else if (address.host.find(':') != std::string::npos) {
    return std::nullopt;
  }
  if (address.host.empty()) return std::nullopt;
  std::string port = text.substr(colon + 1);
  if (port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
  address.port = std::stoi(port);
  // Port 0: any free port, which the start message then names.
  if (address.port > 65535) return std::nullopt;
  return address;
}

std::string program_folder() {
  std::error_code error;
  auto self = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return ".";
  return self.parent_path().string();
}

std::string default_public_url(const ListenAddress& address, bool https) {
  return std::string(https ? "https://" : "http://") + shown_host(address) + ":" + std::to_string(address.port);
}

bool valid_public_url(const std::string& url) {
  for (std::string_view scheme : {"http://", "https://"}) {
    if (url.starts_with(scheme) && url.size() > scheme.size()) {
      return url.find_first_of(" \t\r\n\"<>'#?") == std::string::npos;
    }
  }
  return false;
}

std::string without_trailing_slash(std::string url) {
  while (url.ends_with('/')) url.pop_back();
  return url;
}

std::string shown_database(const std::string& url) {
  if (!url.starts_with("postgres")) return url;
  size_t scheme = url.find("://");
  if (scheme == std::string::npos) return url;
  size_t at = url.find('@', scheme + 3);
  size_t colon = url.find(':', scheme + 3);
  if (at == std::string::npos || colon == std::string::npos || colon > at) return url;
  return url.substr(0, colon + 1) + "***" + url.substr(at);
}

int run_server(const ServerOptions& options, std::ostream& out, std::ostream& err) {
  if (!std::getenv("MALLOC_ARENA_MAX")) mallopt(M_ARENA_MAX, malloc_arenas);
  auto address = parse_listen(options.listen);
  if (!address) {
    err << "classroom: --listen " << options.listen << ": erwartet ADRESSE:PORT, etwa 127.0.0.1:8080" << std::endl;
    return 1;
  }
  if (options.cert.empty() != options.key.empty()) {
    err << "classroom: --cert und --key gehören zusammen: beide angeben oder keines." << std::endl;
    return 1;
  }
  const bool https = !options.cert.empty();
  if (!options.public_url.empty() && !valid_public_url(options.public_url)) {
    err << "classroom: --public-url " << options.public_url << ": erwartet http://… oder https://…" << std::endl;
    return 1;
  }

  std::unique_ptr<Store> store;
  try {
    store = open_store(options.database, StoreOptions{options.threads});
  } catch (const StorageError& e) {
    err << "classroom: " << e.what() << std::endl;
    return 1;
  }

  std::filesystem::path web_folder = options.web.empty()
                                         ? std::filesystem::path(program_folder()) / "../share/drills/web"
                                         : std::filesystem::path(options.web);
  web_folder = web_folder.lexically_normal();
  WebFiles web = WebFiles::load(web_folder);
  if (web.empty()) {
    out << "classroom: Die Web-App fehlt (kein Ordner " << web_folder.string()
        << " mit Dateien); der Server läuft ohne sie, die Seiten für Lehrkräfte gehen." << std::endl;
  } else {
    out << "classroom: Web-App aus " << web_folder.string() << " (" << web.size() << " Dateien)" << std::endl;
  }

  AppConfig config;
  config.public_url = without_trailing_slash(options.public_url);
  config.https = https;
  config.trust_proxy = options.trust_proxy;
  config.retention_days = options.retention_days;
  App app(*store, web, config);

  std::unique_ptr<httplib::Server> server;
  std::function<void()> widen_backlog;
  if (https) {
    auto tls = std::make_unique<WideServer<httplib::SSLServer>>(options.cert.c_str(), options.key.c_str());
    widen_backlog = [raw = tls.get()] { raw->widen_backlog(); };
    server = std::move(tls);
  } else {
    auto plain = std::make_unique<WideServer<httplib::Server>>();
    widen_backlog = [raw = plain.get()] { raw->widen_backlog(); };
    server = std::move(plain);
  }
  if (!server->is_valid()) {
    err << "classroom: Zertifikat " << options.cert << " oder Schlüssel " << options.key
        << " lassen sich nicht laden (PEM erwartet)." << std::endl;
    return 1;
  }
  const size_t threads = options.threads < 1 ? 1 : options.threads;
  server->new_task_queue = [threads] { return new httplib::ThreadPool(threads); };
  server->set_read_timeout(read_timeout_seconds);
  server->set_write_timeout(write_timeout_seconds);
  server->set_keep_alive_timeout(keep_alive_seconds);
  // An answer's header and body are written apart; without this each
  // answer would wait for the client's delayed acknowledgement.
  server->set_tcp_nodelay(true);
  app.install(*server);

  // SIGINT and SIGTERM go to one thread, which stops the server; every
  // other thread, started below, inherits the blocked mask.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  std::signal(SIGPIPE, SIG_IGN);

  if (address->port == 0) {
    address->port = server->bind_to_any_port(address->host);
  } else if (!server->bind_to_port(address->host, address->port)) {
    address->port = -1;
  }
  if (address->port <= 0) {
    err << "classroom: " << options.listen << " lässt sich nicht belegen (schon belegt, oder keine Rechte)."
        << std::endl;
    return 1;
  }
  widen_backlog();

  const std::string base = config.public_url.empty() ? default_public_url(*address, https) : config.public_url;
  out << "Der Klassenserver läuft. Seiten für Lehrkräfte: " << base << "/lehrkraft/" << std::endl;
  out << "Datenbank: " << shown_database(options.database) << std::endl;
  try {
    if (store->teacher_count() == 0) {
      std::string database = options.database;
      if (database.starts_with("sqlite:")) {
        database = "sqlite:" + std::filesystem::absolute(database.substr(7)).lexically_normal().string();
      } else {
        database = shown_database(database);
      }
      out << "Es gibt noch keine Lehrkraft. Das erste Konto mit Passwort anlegen (das Passwort wird dann "
             "abgefragt):\n  "
          << (std::filesystem::path(program_folder()) / "classroom").string() << " --database '" << database
          << "' teacher add NAME" << std::endl;
    }
  } catch (const std::exception& e) {
    err << "classroom: " << e.what() << std::endl;
  }

  std::atomic<bool> finished = false;
  std::thread stopper([&server, &finished, stop_signals] {
    int signal = 0;
    sigwait(&stop_signals, &signal);
    // A signal that comes before the server listens waits until it does.
    while (!finished && !server->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    server->stop();
  });
  {
    Retention retention(app, out);
    server->listen_after_bind();
  }
  // The server may also have stopped by itself: wake the stopper.
  finished = true;
  pthread_kill(stopper.native_handle(), SIGTERM);
  stopper.join();
  out << "Der Klassenserver ist beendet." << std::endl;
  return 0;
}

}  // namespace drills::classroom
