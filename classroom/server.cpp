/*
 * Starts the class server, keeps it running and takes it down in a fixed order. run_server() has
 * the options checked, binds the listeners, opens the store and loads the web files; only then
 * does it build the App and point the already bound handlers at it. The checked listen address is
 * shared along this path: binding writes the real port into it, and the start message, the
 * configuration and the redirect read it afterwards. While requests are served, a second thread
 * deletes expired runs, and it is joined before the App and the writer stop.
 */
#include "classroom/server.h"

#include <malloc.h>
#include <pthread.h>
#include <unistd.h>

#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <ostream>
#include <thread>

#include "classroom/app.h"
#include "classroom/http_server.h"
#include "classroom/pages.h"
#include "classroom/run_writer.h"
#include "classroom/store.h"
#include "classroom/web_files.h"

namespace drills::classroom {

namespace {

// glibc gives every thread that allocates an arena of its own, up to eight
// per core, and each keeps what its requests once freed. Two arenas serve
// the I/O threads and the work pool, whose time goes to the database and
// the network, as fast. An administrator's MALLOC_ARENA_MAX still wins.
constexpr int malloc_arenas = 2;

// The retention job's period.
constexpr auto retention_period = std::chrono::hours(1);

// Two threads carry every connection's reads and writes (and TLS); the
// waiting is on the work pool.
constexpr size_t io_threads = 2;

std::string host_name() {
  char name[256] = {};
  // One byte less than the buffer is offered, so the zeroed last byte still ends a name that
  // gethostname cut short.
  if (gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') return "localhost";
  return name;
}

// The host as it stands in a URL. A wildcard address says where to listen, not where to connect,
// so the machine's name takes its place; an IPv6 address gets brackets, ::1 becoming [::1], to
// keep its colons apart from the port's.
std::string shown_host(const ListenAddress& address) {
  if (address.host == "0.0.0.0" || address.host == "::" || address.host.empty()) return host_name();
  if (address.host.find(':') != std::string::npos) return "[" + address.host + "]";
  return address.host;
}

// Calls App::expire() on a thread of its own, once at the start and then once per period, for as
// long as the object lives. The App and the stream must outlive it.
class Retention {
 public:
  Retention(App& app, std::ostream& out) : app_(app), out_(out), thread_([this] { run(); }) {}
  ~Retention() {
    {
      // The flag is set under the mutex, so the change cannot fall between the thread's check of
      // it and its going to sleep, where the wake-up would be lost for a whole period.
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    wake_.notify_all();
    // A deletion already under way is waited for, not cut off.
    thread_.join();
  }

 private:
  void run() {
    std::unique_lock lock(mutex_);
    while (!stop_) {
      // The deletion runs without the lock, so the destructor can set the flag meanwhile.
      lock.unlock();
      try {
        int64_t deleted = app_.expire();
        if (deleted > 0) {
          out_ << "classroom: " << deleted << " Durchgänge nach Ablauf der Aufbewahrungsfrist gelöscht" << std::endl;
        }
      } catch (const std::exception& e) {
        // A failed deletion is only reported and tried again next period; an exception leaving the
        // thread would end the whole process.
        out_ << "classroom: Löschen alter Durchgänge fehlgeschlagen: " << e.what() << std::endl;
      }
      lock.lock();
      // The predicate is tested before sleeping too, so a stop that came during the deletion ends
      // the loop at once, and a spurious wake-up does not start an early round.
      wake_.wait_for(lock, retention_period, [this] { return stop_; });
    }
  }

  App& app_;
  std::ostream& out_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stop_ = false;  // guarded by mutex_
  // Declared last: members are initialised in this order, and the thread uses all those above as
  // soon as it starts.
  std::thread thread_;
};

}  // namespace

std::optional<ListenAddress> parse_listen(const std::string& text) {
  // The last colon parts host and port: "[::1]:8080" gives "[::1]" and "8080". An unbracketed
  // "::1:8080" leaves "::1" as host and is refused below, since its last group might as well be
  // the port.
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
  // Digits only and at most five of them, so std::stoi can neither throw nor overflow; 99999 gets
  // through here and fails the range check below.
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

// The scheme must be in lower case with something behind it. Since a fragment is appended later, a
// URL that already has a query or fragment is refused, as are blanks, quotes and angle brackets.
bool valid_public_url(const std::string& url) {
  for (std::string_view scheme : {"http://", "https://"}) {
    if (url.starts_with(scheme) && url.size() > scheme.size()) {
      return url.find_first_of(" \t\r\n\"<>'#?") == std::string::npos;
    }
  }
  return false;
}

// Paths are appended with their own leading slash, as in base + "/lehrkraft/", so one left here
// would be doubled.
std::string without_trailing_slash(std::string url) {
  while (url.ends_with('/')) url.pop_back();
  return url;
}

std::string shown_database(const std::string& url) {
  if (url.starts_with("sqlite:")) return url;
  std::string shown = url;
  size_t scheme = shown.find("://");
  if (scheme != std::string::npos) {
    size_t end = shown.find_first_of("/?#", scheme + 3);
    size_t at = shown.rfind('@', end == std::string::npos ? std::string::npos : end);
    size_t colon = shown.find(':', scheme + 3);
    if (at != std::string::npos && at > scheme && colon != std::string::npos && colon < at) {
      shown = shown.substr(0, colon + 1) + "***" + shown.substr(at);
    }
  }
  // password=… as a query parameter or in a key=value string.
  const std::string key = "password=";
  // Every occurrence is masked. The search goes on one character behind the current match, so it
  // ends although the key itself stays in the text.
  for (size_t at = shown.find(key); at != std::string::npos; at = shown.find(key, at + 1)) {
    // The key counts only at the start or after a separator, so a longer name that merely ends in
    // it is left alone.
    if (at > 0 && std::string(" \t?&;").find(shown[at - 1]) == std::string::npos) continue;
    size_t start = at + key.size();
    size_t end = start;
    if (end < shown.size() && shown[end] == '\'') {
      // A quoted value may contain blanks and runs to its closing quote; a backslash takes the
      // next character with it, so \' does not end the value.
      for (++end; end < shown.size() && shown[end] != '\''; ++end) {
        if (shown[end] == '\\') ++end;
      }
      if (end < shown.size()) ++end;
    } else {
      end = shown.find_first_of(" \t&#", start);
    }
    // Without a terminator the value reaches to the end of the text. A backslash as last character
    // can also push the end one past it, where substr would throw.
    if (end == std::string::npos || end > shown.size()) end = shown.size();
    shown = shown.substr(0, start) + "***" + shown.substr(end);
  }
  return shown;
}

std::optional<CheckedOptions> check_options(const ServerOptions& options, std::ostream& err) {
  CheckedOptions checked;
  auto address = parse_listen(options.listen);
  if (!address) {
    err << "classroom: --listen " << options.listen << ": erwartet ADRESSE:PORT, etwa 127.0.0.1:8080" << std::endl;
    return std::nullopt;
  }
  checked.listen = *address;
  // True when exactly one of the two is given.
  if (options.cert.empty() != options.key.empty()) {
    err << "classroom: --cert und --key gehören zusammen: beide angeben oder keines." << std::endl;
    return std::nullopt;
  }
  checked.https = !options.cert.empty();
  if (!options.public_url.empty() && !valid_public_url(options.public_url)) {
    err << "classroom: --public-url " << options.public_url << ": erwartet http://… oder https://…" << std::endl;
    return std::nullopt;
  }
  // Stays empty when the option is not given; the default needs the port, which is final only
  // after binding.
  checked.public_url = without_trailing_slash(options.public_url);
  checked.insecure = is_insecure(checked.https, checked.listen.host) &&
                     !(options.trust_proxy && checked.public_url.starts_with("https://"));
  if (!options.redirect_http.empty()) {
    if (!checked.https) {
      err << "classroom: --redirect-http leitet auf HTTPS um und braucht --cert und --key." << std::endl;
      return std::nullopt;
    }
    checked.redirect_http = parse_listen(options.redirect_http);
    if (!checked.redirect_http) {
      err << "classroom: --redirect-http " << options.redirect_http << ": erwartet ADRESSE:PORT, etwa 0.0.0.0:8080"
          << std::endl;
      return std::nullopt;
    }
  }
  return checked;
}

namespace {

std::string listen_text(const ListenAddress& address) {
  return (address.host.find(':') != std::string::npos ? "[" + address.host + "]" : address.host) + ":" +
         std::to_string(address.port);
}

// Binds one listener; false after a German message.
bool bind_listener(HttpServer& server, ListenAddress& address, HttpHandler& handler, const TlsFiles* tls,
                   std::ostream& err) {
  try {
    // The port actually bound replaces the one asked for, so that with port 0 everything later
    // names the real one.
    address.port = server.listen(address.host, address.port, handler, tls);
    return true;
  } catch (const AddressInUse&) {
    err << "classroom: " << listen_text(address) << " ist schon belegt (läuft der Klassenserver schon?)" << std::endl;
  } catch (const TlsSetupError& e) {
    err << "classroom: Zertifikat " << tls->cert << " oder Schlüssel " << tls->key
        << " lassen sich nicht laden (PEM erwartet): " << e.what() << std::endl;
  } catch (const std::exception& e) {
    err << "classroom: " << listen_text(address) << " lässt sich nicht belegen: " << e.what() << std::endl;
  }
  return false;
}

// Needs the listeners bound, for the ports it prints. A storage failure while counting the
// teachers is reported but does not keep the server from running.
void start_message(const ServerOptions& options, const CheckedOptions& checked, Store& store, std::ostream& out,
                   std::ostream& err) {
  const std::string base =
      checked.public_url.empty() ? default_public_url(checked.listen, checked.https) : checked.public_url;
  out << "Der Klassenserver läuft. Seiten für Lehrkräfte: " << base << "/lehrkraft/" << std::endl;
  if (checked.redirect_http) {
    out << "HTTP an " << listen_text(*checked.redirect_http) << " leitet auf HTTPS um." << std::endl;
  }
  out << "Datenbank: " << shown_database(options.database) << std::endl;
  try {
    if (store.teacher_count() == 0) {
      std::string database = options.database;
      if (database.starts_with("sqlite:")) {
        // The path is made absolute so that the printed command works from another folder:
        // sqlite:classroom.db, started in /srv, becomes sqlite:/srv/classroom.db.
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
}

}  // namespace

int run_server(const ServerOptions& options, std::ostream& out, std::ostream& err) {
  // Set before this function creates the server and its threads, as the limit should hold before
  // they allocate.
  if (!std::getenv("MALLOC_ARENA_MAX")) mallopt(M_ARENA_MAX, malloc_arenas);
  auto checked = check_options(options, err);
  if (!checked) return 1;
  // Writing to a connection the other side has closed would otherwise raise SIGPIPE and end the
  // process; ignored, it is just a failed write.
  std::signal(SIGPIPE, SIG_IGN);
  // A parent that blocked the stop signals (a test's process, a script's
  // trap) would leave them blocked here, and nothing would stop the server.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_UNBLOCK, &stop_signals, nullptr);

  // The listeners first: a second server on a taken port stops here, before
  // it opens the database.
  HttpServer server(io_threads);
  server.stop_on_signals();
  // The handlers are bound now and set below; the server serves nothing
  // before run().
  struct Late : HttpHandler {
    HttpHandler* target = nullptr;
    void handle(HttpRequest request, HttpRespond respond) override { target->handle(std::move(request), respond); }
    HttpResponse refuse(const HttpRequest& request, int status) override { return target->refuse(request, status); }
    // Unlike the other two, this checks the target, so it can also be called before one is set.
    void stopping() override {
      if (target) target->stopping();
    }
  } app_handler, redirect_handler;
  const TlsFiles tls{options.cert, options.key};
  if (!bind_listener(server, checked->listen, app_handler, checked->https ? &tls : nullptr, err)) return 1;
  if (checked->redirect_http && !bind_listener(server, *checked->redirect_http, redirect_handler, nullptr, err))
    return 1;

  std::unique_ptr<Store> store;
  try {
    store = open_store(options.database, StoreOptions{options.db_connections});
  } catch (const StorageError& e) {
    err << "classroom: " << e.what() << std::endl;
    return 1;
  }

  std::filesystem::path web_folder = options.web.empty()
                                         ? std::filesystem::path(program_folder()) / "../share/drills/web"
                                         : std::filesystem::path(options.web);
  // Resolves the dots by text alone: a program in /usr/bin gets /usr/share/drills/web.
  web_folder = web_folder.lexically_normal();
  WebFiles web = WebFiles::load(web_folder);
  if (web.empty()) {
    out << "classroom: Die Web-App fehlt (kein Ordner " << web_folder.string()
        << " mit Dateien); der Server läuft ohne sie, die Seiten für Lehrkräfte funktionieren." << std::endl;
  } else {
    out << "classroom: Web-App aus " << web_folder.string() << " (" << web.size() << " Dateien)" << std::endl;
  }

  AppConfig config;
  config.public_url = checked->public_url;
  config.listen = listen_text(checked->listen);
  config.https = checked->https;
  config.trust_proxy = options.trust_proxy;
  config.retention_days = options.retention_days;
  config.workers = options.db_connections;
  config.insecure = checked->insecure;
  config.database = shown_database(options.database);
  // Declared after the store: it stops (answering what it holds) before
  // the store closes.
  RunWriter writer(*store);
  App app(*store, writer, web, config);
  // Built after binding, so it redirects to the port really in use.
  RedirectToHttps redirect(checked->listen.port, checked->public_url, shown_host(checked->listen));
  app_handler.target = &app;
  redirect_handler.target = &redirect;

  start_message(options, *checked, *store, out, err);
  {
    // Lives only as long as run(): the end of the block joins its thread, so no deletion is
    // running when the App is stopped.
    Retention retention(app, out);
    server.run();
  }
  // The connections are closed; what the pool and the writer still have
  // queued finishes before the store goes.
  app.stop();
  // After the App, which holds the writer and may use it until its own work is done.
  writer.stop();
  out << "Der Klassenserver ist beendet." << std::endl;
  return 0;
}

}  // namespace drills::classroom
