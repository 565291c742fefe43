// The teachers' sessions, the forms' CSRF checks and the login with its
// throttle.
#include <algorithm>

#include "classroom/app_parts.h"
#include "classroom/login_throttle.h"

namespace drills::classroom {

namespace {

using namespace app_parts;

// The pre-session cookie of the login form: a random value the form's
// hidden field repeats. Another site can make a browser post the form but
// can neither read nor set this cookie, so its post cannot match.
constexpr std::string_view login_cookie = "anmeldung";
constexpr std::string_view session_cookie = "sitzung";
constexpr std::string_view host_prefix = "__Host-";
constexpr Millis login_cookie_age = 60 * 60 * 1000;

// A Host header as a browser sends it: a name or address and a port.
bool plausible_host(const std::string& host) {
  if (host.empty() || host.size() > 255) return false;
  for (char c : host) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
              c == ':' || c == '[' || c == ']';
    if (!ok) return false;
  }
  return true;
}

std::string origin_of(const std::string& url) {
  size_t scheme = url.find("://");
  if (scheme == std::string::npos) return "";
  size_t end = url.find('/', scheme + 3);
  return lower(url.substr(0, end));
}

// A cookie's value as this server makes them: base64url, not too long.
bool plausible_token(const std::string& token) {
  return !token.empty() && token.size() <= max_token_length &&
         token.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_") ==
             std::string::npos;
}

long seconds_of(Millis wait) { return static_cast<long>(std::max<Millis>(1, (wait + 999) / 1000)); }

}  // namespace

bool App::Impl::secure_cookies() const { return config.https || config.public_url.starts_with("https://"); }

std::string App::Impl::session_cookie_name() const {
  return secure_cookies() ? std::string(host_prefix) + std::string(session_cookie) : std::string(session_cookie);
}

std::string App::Impl::login_cookie_name() const {
  return secure_cookies() ? std::string(host_prefix) + std::string(login_cookie) : std::string(login_cookie);
}

namespace {

// A cookie of the teacher pages: __Host- ones for the whole host (the
// prefix demands Path=/ and Secure), plain ones for the pages' path alone.
std::string cookie_line(const std::string& name, const std::string& value, Millis age, bool secure) {
  std::string line = name + "=" + value + (secure ? "; Path=/" : "; Path=/lehrkraft/") +
                     "; Max-Age=" + std::to_string(age / 1000) + "; HttpOnly; SameSite=Strict";
  if (secure) line += "; Secure";
  return line;
}

}  // namespace

std::string App::Impl::client_address(const Request& req) const {
  if (config.trust_proxy) {
    std::string forwarded = req.header("X-Forwarded-For");
    if (!forwarded.empty()) {
      std::string last = forwarded.substr(forwarded.rfind(',') + 1);
      size_t first = last.find_first_not_of(' ');
      if (first != std::string::npos) return last.substr(first, last.find_last_not_of(' ') - first + 1);
    }
  }
  return req.remote_address;
}

std::string App::Impl::base_url(const Request& req) const {
  if (!config.public_url.empty()) return config.public_url;
  std::string host = req.header("Host");
  if (!plausible_host(host)) host = req.local_address + ":" + std::to_string(req.local_port);
  return (config.https ? "https://" : "http://") + host;
}

std::optional<App::Impl::Session> App::Impl::session(const Request& req) {
  std::string token = req.cookie(session_cookie_name());
  if (!plausible_token(token)) return std::nullopt;
  auto teacher = store.use_session(token_hash(token), now());
  if (!teacher) return std::nullopt;
  return Session{std::move(*teacher), std::move(token)};
}

Viewer App::Impl::viewer_of(const Session& s) const {
  return Viewer{s.teacher.name, csrf_token(s.token), config.insecure, config.database};
}

Viewer App::Impl::visitor() const { return Viewer{"", "", config.insecure, config.database}; }

// A form that changes something comes from this server's own pages, and
// the browser says so: Sec-Fetch-Site "same-origin", or an Origin of this
// server. Neither, or a bare "Origin: null" (a sandboxed frame, a file,
// a redirect from elsewhere), is refused; the CSRF token is checked too.
bool App::Impl::same_origin(const Request& req) const {
  const std::string site = lower(req.header("Sec-Fetch-Site"));
  if (!site.empty() && site != "same-origin") return false;
  const std::string origin = lower(req.header("Origin"));
  bool origin_ours = false;
  if (!origin.empty() && origin != "null") {
    if (!config.public_url.empty() && origin == origin_of(config.public_url)) {
      origin_ours = true;
    } else {
      const std::string host = lower(req.header("Host"));
      origin_ours = !host.empty() && (origin == "http://" + host || origin == "https://" + host);
    }
    if (!origin_ours) return false;
  }
  return site == "same-origin" || origin_ours;
}

void App::Impl::refuse_page(Response& res, int status, std::string_view text) {
  send_html(res, status, message_page(visitor(), "Nicht möglich", text));
}

void App::Impl::send_login_page(const Request& req, Response& res, int status, std::string_view message) {
  std::string token = req.cookie(login_cookie_name());
  if (!plausible_token(token)) {
    token = random_token(24);
    res.headers.add("Set-Cookie", cookie_line(login_cookie_name(), token, login_cookie_age, secure_cookies()));
  }
  send_html(res, status, login_page(message, store.teacher_count() == 0, token, config.insecure, config.database));
}

std::optional<bool> App::Impl::check_password(const std::optional<Teacher>& teacher, const std::string& password) {
  {
    std::unique_lock lock(hash_mutex);
    if (hashes_running >= concurrent_hashes && hashes_waiting >= hash_waiters) return std::nullopt;
    ++hashes_waiting;
    hash_free.wait(lock, [this] { return hashes_running < concurrent_hashes; });
    --hashes_waiting;
    ++hashes_running;
  }
  struct Release {
    Impl& impl;
    ~Release() {
      {
        std::lock_guard lock(impl.hash_mutex);
        --impl.hashes_running;
      }
      impl.hash_free.notify_one();
    }
  } release{*this};
  if (teacher) return verify_password(teacher->password_hash, password);
  // An unknown name costs the same time as a wrong password, so that the
  // answer's time does not tell which names exist.
  std::call_once(dummy_once, [&] { dummy_hash = hash_password("classroom", config.password_cost); });
  verify_password(dummy_hash, password);
  return false;
}

void App::Impl::login(const Request& req, Response& res) {
  if (req.body.size() > max_form_body) return send_login_page(req, res, 413, "Das Formular ist zu groß.");
  if (!same_origin(req)) return send_login_page(req, res, 403, "Dieses Formular kommt nicht von diesem Server.");
  const std::string form_token = req.param("csrf");
  const std::string cookie_token = req.cookie(login_cookie_name());
  if (!plausible_token(cookie_token) || !equal_in_constant_time(form_token, cookie_token)) {
    return send_login_page(req, res, 403,
                           "Das Formular ist abgelaufen. Bitte die Seite neu laden und noch einmal anmelden.");
  }
  const std::string name = req.param("name");
  const std::string password = req.param("passwort");
  // Counted before the hash, atomically in the database: parallel guesses
  // cannot all pass a count read before any of them was written.
  const std::string address_key = "address:" + client_address(req);
  LoginGate gate = store.begin_login_attempt(address_key, now());
  if (!gate.allowed) {
    const long seconds = seconds_of(gate.wait);
    res.headers.set("Retry-After", std::to_string(seconds));
    return send_login_page(
        req, res, 429,
        "Zu viele Fehlversuche. Bitte in " + std::to_string(seconds) + " Sekunden noch einmal versuchen.");
  }
  std::optional<Teacher> teacher;
  if (!name.empty() && name.size() <= 4 * max_name_length && password.size() <= max_password_length) {
    teacher = store.find_teacher(name);
  }
  const auto right = check_password(teacher, password.substr(0, max_password_length));
  if (!right) {
    // Both hash slots taken and others waiting: a burst, answered at once
    // rather than holding pool threads. The attempt counted all the same.
    res.headers.set("Retry-After", "1");
    return send_login_page(req, res, 503, "Gerade melden sich viele an. Bitte gleich noch einmal versuchen.");
  }
  if (!*right || !teacher || password.size() > max_password_length) {
    return send_login_page(req, res, 401, "Name oder Passwort stimmt nicht.");
  }
  store.login_succeeded(address_key);
  std::string token = random_token(32);
  store.start_session(token_hash(token), teacher->id, now());
  res.headers.add("Set-Cookie", cookie_line(session_cookie_name(), token, session_absolute, secure_cookies()));
  // The pre-session value has done its job.
  res.headers.add("Set-Cookie", cookie_line(login_cookie_name(), "", 0, secure_cookies()));
  see_other(res, classes_url());
}

void App::Impl::clear_session_cookie(Response& res) const {
  res.headers.add("Set-Cookie", cookie_line(session_cookie_name(), "", 0, secure_cookies()));
}

void App::Impl::logout(const Request&, Response& res, const Session& s) {
  store.delete_session(token_hash(s.token));
  clear_session_cookie(res);
  see_other(res, classes_url());
}

void App::Impl::logout_everywhere(const Request&, Response& res, const Session& s) {
  store.delete_sessions_of(s.teacher.id);
  clear_session_cookie(res);
  see_other(res, classes_url());
}

// --- the route wrappers ---

App::Impl::Handler App::Impl::page(PageHandler handler) {
  return [this, handler = std::move(handler)](const Request& req, Response& res) {
    auto s = session(req);
    if (!s) return see_other(res, classes_url());
    handler(req, res, *s);
  };
}

App::Impl::Handler App::Impl::form(PageHandler handler) {
  return [this, handler = std::move(handler)](const Request& req, Response& res) {
    if (req.body.size() > max_form_body) return refuse_page(res, 413, "Das Formular ist zu groß.");
    if (!same_origin(req)) return refuse_page(res, 403, "Dieses Formular kommt nicht von diesem Server.");
    auto s = session(req);
    if (!s) return refuse_page(res, 403, "Bitte zuerst anmelden.");
    if (!equal_in_constant_time(req.param("csrf"), csrf_token(s->token))) {
      return refuse_page(res, 403, "Das Formular ist abgelaufen. Bitte die Seite neu laden und noch einmal senden.");
    }
    handler(req, res, *s);
  };
}

void App::Impl::not_found(Response& res, const Session& s) {
  send_html(res, 404,
            message_page(viewer_of(s), "Nicht gefunden",
                         "Diese Seite gibt es nicht, oder sie gehört zu einer anderen Lehrkraft."));
}

App::Impl::PageHandler App::Impl::with_class(ClassHandler handler) {
  return [this, handler = std::move(handler)](const Request& req, Response& res, const Session& s) {
    auto id = id_of(req.matches.at(1));
    auto found = id ? store.find_class(*id, s.teacher.id) : std::nullopt;
    if (!found) return not_found(res, s);
    handler(req, res, s, *found);
  };
}

App::Impl::PageHandler App::Impl::with_child(ChildHandler handler) {
  return [this, handler = std::move(handler)](const Request& req, Response& res, const Session& s) {
    auto id = id_of(req.matches.at(1));
    auto found = id ? store.find_child(*id, s.teacher.id) : std::nullopt;
    if (!found) return not_found(res, s);
    handler(req, res, s, *found);
  };
}

App::Impl::PageHandler App::Impl::with_run_log(RunLogHandler handler) {
  return [this, handler = std::move(handler)](const Request& req, Response& res, const Session& s) {
    auto id = id_of(req.matches.at(1));
    auto found = id ? store.run_log(*id, s.teacher.id) : std::nullopt;
    if (!found) return not_found(res, s);
    handler(req, res, s, *found);
  };
}

}  // namespace drills::classroom
