#include "classroom/app.h"

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "classroom/exports.h"
#include "classroom/login_throttle.h"
#include "classroom/pages.h"
#include "classroom/work_pool.h"

namespace drills::classroom {

// The style sheet, compiled in from teacher.css.
extern const std::string_view teacher_css;

namespace {

using json = nlohmann::json;

// A request as a route sees it: the captures of its pattern beside it.
struct Request : HttpRequest {
  explicit Request(HttpRequest request) : HttpRequest(std::move(request)) {}
  // [0] the whole path, then each capture.
  std::vector<std::string> matches;

  // A parameter of the query, or else of the form the body carries.
  std::string param(std::string_view name) const {
    std::string value = query_param(name);
    if (value.empty() && lower(header("Content-Type")).starts_with("application/x-www-form-urlencoded")) {
      value = form_param(name);
    }
    return value;
  }

  static std::string lower(std::string text) {
    for (char& c : text) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
  }
};
using Response = HttpResponse;

// The teacher pages and the API take nothing from anywhere else. The web
// app's own pages need WebAssembly and blob: images for the log download;
// their meta policy says so, and this header must not take it away.
constexpr const char* strict_policy = "default-src 'self'; frame-ancestors 'none'";
constexpr const char* app_policy =
    "default-src 'self'; script-src 'self' 'wasm-unsafe-eval'; img-src 'self' blob:; frame-ancestors 'none'";

constexpr const char* session_cookie = "sitzung";
// A device whose upload failed tries again after this long.
constexpr const char* retry_after_seconds = "30";
// The longest token or secret a request may bring; longer ones are not
// looked up at all.
constexpr size_t max_token_length = 128;
// At most this many password hashes are computed at once: each takes tens
// of megabytes for a moment.
constexpr std::ptrdiff_t concurrent_hashes = 2;

// On every answer unless its route set its own.
const std::pair<const char*, const char*> default_headers[] = {
    {"Content-Security-Policy", strict_policy},
    {"X-Content-Type-Options", "nosniff"},
    {"Referrer-Policy", "no-referrer"},
    {"X-Frame-Options", "DENY"},
    {"Cache-Control", "no-store"},
};

const std::string storage_message = "Der Server kann gerade nichts speichern. Bitte später noch einmal versuchen.";

void set_header(Response& res, const std::string& name, const std::string& value) { res.headers.set(name, value); }

void send_json(Response& res, int status, const json& body) {
  res.status = status;
  res.set_content(body.dump(), "application/json");
}

void json_error(Response& res, int status, const std::string& message) {
  send_json(res, status, json{{"error", message}});
}

void send_html(Response& res, int status, std::string html) {
  res.status = status;
  res.set_content(std::move(html), "text/html; charset=utf-8");
}

void see_other(Response& res, const std::string& location) {
  res.status = 303;
  res.headers.add("Location", location);
}

bool is_api(const Request& req) { return req.path.starts_with("/api/"); }

std::optional<int64_t> id_of(const std::string& text) {
  if (text.empty() || text.size() > 18) return std::nullopt;
  int64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  return value;
}

std::string lower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

std::string cookie_value(const Request& req, std::string_view name) {
  const std::string header = req.header("Cookie");
  size_t start = 0;
  while (start < header.size()) {
    size_t end = header.find(';', start);
    if (end == std::string::npos) end = header.size();
    std::string_view item = std::string_view(header).substr(start, end - start);
    while (item.starts_with(' ')) item.remove_prefix(1);
    if (item.starts_with(name) && item.size() > name.size() && item[name.size()] == '=') {
      return std::string(item.substr(name.size() + 1));
    }
    start = end + 1;
  }
  return "";
}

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

std::string status_message(int status) {
  switch (status) {
    case 400:
      return "Die Anfrage ist fehlerhaft.";
    case 401:
      return "Bitte zuerst anmelden.";
    case 403:
      return "Das ist hier nicht erlaubt.";
    case 404:
      return "Diese Seite gibt es nicht.";
    case 405:
      return "Diese Methode ist hier nicht erlaubt.";
    case 413:
      return "Die Anfrage ist zu groß.";
    case 414:
      return "Die Adresse ist zu lang.";
    case 429:
      return "Zu viele Anfragen. Bitte später noch einmal versuchen.";
    case 431:
      return "Die Kopfzeilen der Anfrage sind zu groß.";
    case 503:
      return storage_message;
    default:
      return status >= 500 ? "Im Server ist ein Fehler aufgetreten." : "Die Anfrage wurde abgelehnt.";
  }
}

// A route's pattern: '#' takes a number, '*' a word (letters, digits and
// '_'); everything else stands for itself, and the whole path must match.
bool matches(std::string_view pattern, std::string_view path, std::vector<std::string>& found) {
  std::string_view captures[4];
  size_t count = 0;
  size_t at = 0;
  for (char p : pattern) {
    if (p == '#' || p == '*') {
      size_t start = at;
      auto takes = [p](char c) {
        bool digit = c >= '0' && c <= '9';
        return p == '#' ? digit : digit || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
      };
      while (at < path.size() && takes(path[at])) ++at;
      if (at == start || count == std::size(captures)) return false;
      captures[count++] = path.substr(start, at - start);
    } else {
      if (at >= path.size() || path[at] != p) return false;
      ++at;
    }
  }
  if (at != path.size()) return false;
  found.assign(1, std::string(path));
  for (size_t i = 0; i < count; ++i) found.emplace_back(captures[i]);
  return true;
}

}  // namespace

std::string join_link(std::string_view public_url, std::string_view secret) {
  std::string base(public_url);
  while (base.ends_with('/')) base.pop_back();
  return base + "/#join=" + std::string(secret);
}

std::variant<NewRun, ApiError> parse_upload(std::string_view text) {
  json body = json::parse(text, nullptr, false);
  if (body.is_discarded() || !body.is_object()) return ApiError{400, "Der Inhalt ist kein gültiges JSON-Objekt."};
  auto text_field = [&](const char* name) -> const std::string* {
    auto it = body.find(name);
    return it != body.end() && it->is_string() ? &it->get_ref<const std::string&>() : nullptr;
  };
  NewRun run;
  const std::string* uuid = text_field("run");
  auto normal = uuid ? normalize_uuid(*uuid) : std::nullopt;
  if (!normal) return ApiError{400, "„run“ muss eine UUID sein."};
  run.uuid = *normal;
  const std::string* drill_text = text_field("drill");
  auto drill = drill_text ? drill_from_name(*drill_text) : std::nullopt;
  if (!drill) return ApiError{400, "„drill“ muss „dayquiz“ oder „sumquiz“ sein."};
  run.drill = *drill;
  auto child = body.find("child");
  if (child == body.end() || !child->is_number_integer()) {
    return ApiError{400, "„child“ muss die Nummer eines Kindes sein (eine ganze Zahl)."};
  }
  if (child->is_number_unsigned() && child->get<uint64_t>() > static_cast<uint64_t>(INT64_MAX)) {
    return ApiError{403, "Dieses Kind gehört nicht zur Klasse dieses Geräts."};
  }
  run.child_id = child->get<int64_t>();
  for (auto [name, target] : {std::pair{"started", &run.started}, std::pair{"ended", &run.ended}}) {
    const std::string* time_text = text_field(name);
    auto time = time_text ? parse_rfc3339(*time_text) : std::nullopt;
    if (!time) {
      return ApiError{400, std::string("„") + name + "“ muss eine Zeit wie 2026-12-25T09:30:00.000Z sein (RFC 3339)."};
    }
    *target = *time;
  }
  const std::string* log = text_field("log");
  if (!log) return ApiError{400, "„log“ muss die Bytes des Protokolls in Base64 enthalten."};
  if (log->size() > (max_log_bytes + 2) / 3 * 4) return ApiError{413, "Das Protokoll ist größer als 64 KiB."};
  if (!decode_base64(*log, run.log)) return ApiError{400, "„log“ ist kein gültiges Base64."};
  if (run.log.size() > max_log_bytes) return ApiError{413, "Das Protokoll ist größer als 64 KiB."};
  ParsedLog parsed = parse_log(run.drill, run.log);
  if (!parsed.ok) {
    return ApiError{400, "Das Protokoll ist kein " + std::string(log_file_name(run.drill)) + ": " + parsed.error};
  }
  run.wrong = std::move(parsed.wrong);
  return run;
}

struct App::Impl {
  Impl(Store& s, const WebFiles& w, const AppConfig& c) : store(s), web(w), config(c) {}

  Store& store;
  const WebFiles& web;
  const AppConfig& config;
  std::counting_semaphore<concurrent_hashes> hashing{concurrent_hashes};
  std::once_flag dummy_once;
  std::string dummy_hash;

  struct Session {
    Teacher teacher;
    std::string token;
  };

  Millis now() const { return config.clock(); }

  bool secure_cookies() const { return config.https || config.public_url.starts_with("https://"); }

  std::string client_address(const Request& req) const {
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

  std::string base_url(const Request& req) const {
    if (!config.public_url.empty()) return config.public_url;
    std::string host = req.header("Host");
    if (!plausible_host(host)) host = req.local_address + ":" + std::to_string(req.local_port);
    return (config.https ? "https://" : "http://") + host;
  }

  // --- teacher sessions ---

  std::optional<Session> session(const Request& req) {
    std::string token = cookie_value(req, session_cookie);
    if (token.empty() || token.size() > max_token_length) return std::nullopt;
    auto teacher = store.session_teacher(token_hash(token), now());
    if (!teacher) return std::nullopt;
    return Session{std::move(*teacher), std::move(token)};
  }

  static Viewer viewer_of(const Session& session) { return {session.teacher.name, csrf_token(session.token)}; }

  // A form that changes something comes from this server's own pages: the
  // browser says so in Sec-Fetch-Site, or in Origin. With the pages'
  // no-referrer policy a browser may send "Origin: null" for the server's
  // own forms; the CSRF token still has to match then.
  bool same_origin(const Request& req) const {
    std::string site = req.header("Sec-Fetch-Site");
    if (!site.empty() && site != "same-origin") return false;
    std::string origin = lower(req.header("Origin"));
    if (origin.empty() || origin == "null") return true;
    if (!config.public_url.empty() && origin == origin_of(config.public_url)) return true;
    std::string host = lower(req.header("Host"));
    return !host.empty() && (origin == "http://" + host || origin == "https://" + host);
  }

  void refuse_page(Response& res, int status, std::string_view text) {
    send_html(res, status, message_page(Viewer{}, "Abgelehnt", text));
  }

  void not_found(Response& res, const Session& session) {
    send_html(res, 404,
              message_page(viewer_of(session), "Nicht gefunden",
                           "Diese Seite gibt es nicht, oder sie gehört zu einer anderen Lehrkraft."));
  }

  using Handler = std::function<void(const Request&, Response&)>;
  using PageHandler = std::function<void(const Request&, Response&, const Session&)>;

  Handler page(PageHandler handler) {
    return [this, handler](const Request& req, Response& res) {
      auto s = session(req);
      if (!s) return see_other(res, "/lehrkraft/");
      handler(req, res, *s);
    };
  }

  Handler form(PageHandler handler) {
    return [this, handler](const Request& req, Response& res) {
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

  std::optional<ClassInfo> own_class(const Session& s, const std::string& id_text) {
    auto id = id_of(id_text);
    if (!id) return std::nullopt;
    auto found = store.find_class(*id);
    if (!found || found->teacher_id != s.teacher.id) return std::nullopt;
    return found;
  }

  std::optional<std::pair<ClassInfo, Child>> own_child(const Session& s, const std::string& id_text) {
    auto id = id_of(id_text);
    if (!id) return std::nullopt;
    auto child = store.find_child(*id);
    if (!child) return std::nullopt;
    auto found = store.find_class(child->class_id);
    if (!found || found->teacher_id != s.teacher.id) return std::nullopt;
    return std::pair{std::move(*found), std::move(*child)};
  }

  // --- login ---

  bool check_password(const std::optional<Teacher>& teacher, const std::string& password) {
    hashing.acquire();
    struct Release {
      std::counting_semaphore<concurrent_hashes>& s;
      ~Release() { s.release(); }
    } release{hashing};
    if (teacher) return verify_password(teacher->password_hash, password);
    // An unknown name costs the same time as a wrong password, so that the
    // answer's time does not tell which names exist.
    std::call_once(dummy_once, [&] { dummy_hash = hash_password("classroom", config.password_cost); });
    verify_password(dummy_hash, password);
    return false;
  }

  void login(const Request& req, Response& res) {
    if (req.body.size() > max_form_body) return send_html(res, 413, login_page("Das Formular ist zu groß.", false));
    if (!same_origin(req))
      return send_html(res, 403, login_page("Dieses Formular kommt nicht von diesem Server.", false));
    const std::string name = req.param("name");
    const std::string password = req.param("passwort");
    // The name's hash, not the name: what is typed there may be a password.
    const std::string account_key = "account:" + token_hash(name);
    const std::string address_key = "address:" + client_address(req);
    const Millis t = now();
    Millis wait = std::max(throttle_wait(store.login_failures(account_key), account_rule, t),
                           throttle_wait(store.login_failures(address_key), address_rule, t));
    if (wait > 0) {
      auto seconds = (wait + 999) / 1000;
      set_header(res, "Retry-After", std::to_string(seconds));
      return send_html(
          res, 429,
          login_page("Zu viele Fehlversuche. Bitte in " + std::to_string(seconds) + " Sekunden noch einmal versuchen.",
                     false));
    }
    std::optional<Teacher> teacher;
    if (!name.empty() && name.size() <= 4 * max_name_length && password.size() <= max_password_length) {
      teacher = store.find_teacher(name);
    }
    if (!check_password(teacher, password) || password.size() > max_password_length) {
      store.add_login_failure(account_key, t, throttle_window);
      store.add_login_failure(address_key, t, throttle_window);
      return send_html(res, 401, login_page("Name oder Passwort stimmt nicht.", false));
    }
    store.clear_login_failures(account_key);
    std::string token = random_token(32);
    store.add_session(token_hash(token), teacher->id, t + session_length);
    std::string cookie = std::string(session_cookie) + "=" + token +
                         "; Path=/lehrkraft/; Max-Age=" + std::to_string(session_length / 1000) +
                         "; HttpOnly; SameSite=Strict";
    if (secure_cookies()) cookie += "; Secure";
    res.headers.add("Set-Cookie", cookie);
    see_other(res, "/lehrkraft/");
  }

  void logout(const Request&, Response& res, const Session& s) {
    store.delete_session(token_hash(s.token));
    std::string cookie = std::string(session_cookie) + "=; Path=/lehrkraft/; Max-Age=0; HttpOnly; SameSite=Strict";
    if (secure_cookies()) cookie += "; Secure";
    res.headers.add("Set-Cookie", cookie);
    see_other(res, "/lehrkraft/");
  }

  // --- classes ---

  // The children's names of a form or a command line: each cleaned, none
  // twice. Empty with `error` set when one is not a name.
  static std::vector<std::string> child_names(std::string_view list, std::string& error) {
    std::vector<std::string> names;
    for (const auto& raw : split_names(list)) {
      std::string why;
      auto name = clean_name(raw, why);
      if (!name) {
        error = "Kind „" + raw.substr(0, 4 * max_name_length) + "“: " + why;
        return {};
      }
      if (std::find(names.begin(), names.end(), *name) != names.end()) {
        error = "Der Name „" + *name + "“ steht zweimal in der Liste.";
        return {};
      }
      names.push_back(std::move(*name));
    }
    if (names.empty()) error = "Die Klasse braucht mindestens ein Kind.";
    return names;
  }

  void create_class(const Request& req, Response& res, const Session& s) {
    const Viewer viewer = viewer_of(s);
    const std::string raw_name = req.param("name");
    const std::string raw_children = req.param("kinder");
    std::string error;
    auto name = clean_name(raw_name, error);
    std::vector<std::string> children;
    if (name) children = child_names(raw_children, error);
    if (!name || children.empty()) {
      return send_html(res, 400,
                       new_class_page(viewer, (name ? "" : "Name der Klasse: ") + error, raw_name, raw_children));
    }
    std::string secret = random_token(16);
    auto id = store.add_class(s.teacher.id, *name, children, token_hash(secret), now());
    if (!id) {
      return send_html(res, 409,
                       new_class_page(viewer, "Sie haben schon eine Klasse „" + *name + "“.", raw_name, raw_children));
    }
    auto created = store.find_class(*id);
    send_html(res, 201, join_page(viewer, *created, join_link(base_url(req), secret), true));
  }

  void class_overview(const Request& req, Response& res, const Session& s, std::string_view message = "",
                      int status = 200) {
    auto c = own_class(s, req.matches[1]);
    if (!c) return not_found(res, s);
    send_html(res, status, class_page(viewer_of(s), *c, store.class_overview(c->id), store.devices_of(c->id), message));
  }

  void new_join_link(const Request& req, Response& res, const Session& s) {
    auto c = own_class(s, req.matches[1]);
    if (!c) return not_found(res, s);
    std::string secret = random_token(16);
    store.set_join_hash(c->id, token_hash(secret));
    send_html(res, 200, join_page(viewer_of(s), *c, join_link(base_url(req), secret), false));
  }

  void add_child(const Request& req, Response& res, const Session& s) {
    auto c = own_class(s, req.matches[1]);
    if (!c) return not_found(res, s);
    std::string error;
    auto name = clean_name(req.param("name"), error);
    if (!name) return class_overview(req, res, s, "Kind: " + error, 400);
    if (!store.add_child(c->id, *name)) {
      return class_overview(req, res, s, "In der Klasse gibt es schon ein Kind „" + *name + "“.", 409);
    }
    see_other(res, "/lehrkraft/klassen/" + std::to_string(c->id));
  }

  void revoke(const Request& req, Response& res, const Session& s) {
    auto c = own_class(s, req.matches[1]);
    auto device = id_of(req.matches[2]);
    if (!c || !device) return not_found(res, s);
    store.revoke_device(c->id, *device, now());
    see_other(res, "/lehrkraft/klassen/" + std::to_string(c->id));
  }

  void drill_chart(const Request& req, Response& res, const Session& s) {
    auto c = own_class(s, req.matches[1]);
    auto drill = drill_from_name(req.matches[2]);
    if (!c || !drill) return not_found(res, s);
    send_html(res, 200, drill_page(viewer_of(s), *c, *drill, store.drill_tally(c->id, *drill)));
  }

  void export_csv(const Request& req, Response& res, const Session& s) {
    auto c = own_class(s, req.matches[1]);
    if (!c) return not_found(res, s);
    res.headers.add("Content-Disposition", "attachment; filename=\"klasse-" + std::to_string(c->id) + ".csv\"");
    res.set_content(class_csv(store.runs_of_class(c->id)), "text/csv; charset=utf-8");
  }

  // --- children and runs ---

  void child(const Request& req, Response& res, const Session& s) {
    auto found = own_child(s, req.matches[1]);
    if (!found) return not_found(res, s);
    send_html(res, 200,
              child_page(viewer_of(s), found->first, found->second, store.runs_of_child(found->second.id, false)));
  }

  void child_data(const Request& req, Response& res, const Session& s) {
    auto found = own_child(s, req.matches[1]);
    if (!found) return not_found(res, s);
    res.headers.add("Content-Disposition",
                    "attachment; filename=\"kind-" + std::to_string(found->second.id) + ".json\"");
    res.set_content(child_json(found->first, found->second, store.runs_of_child(found->second.id, true), now()),
                    "application/json; charset=utf-8");
  }

  void run_log(const Request& req, Response& res, const Session& s) {
    auto id = id_of(req.matches[1]);
    auto log = id ? store.run_log(*id) : std::nullopt;
    auto c = log ? store.find_class(log->class_id) : std::nullopt;
    if (!c || c->teacher_id != s.teacher.id) return not_found(res, s);
    res.headers.add("Content-Disposition", "attachment; filename=\"" + std::string(log_file_name(log->drill)) + "\"");
    res.set_content(log->bytes, "text/plain; charset=IBM437");
  }

  // --- deleting, with a question first ---

  void confirm_class_delete(const Request& req, Response& res, const Session& s) {
    auto c = own_class(s, req.matches[1]);
    if (!c) return not_found(res, s);
    const std::string url = "/lehrkraft/klassen/" + std::to_string(c->id);
    send_html(res, 200,
              confirm_page(viewer_of(s), "Klasse " + c->name + " löschen",
                           "Die Klasse „" + c->name +
                               "“ mit allen Kindern, Geräten und Durchgängen wird gelöscht. Das lässt sich nicht "
                               "rückgängig machen.",
                           url + "/loeschen", url));
  }

  void delete_class(const Request& req, Response& res, const Session& s) {
    auto c = own_class(s, req.matches[1]);
    if (!c) return not_found(res, s);
    if (req.param("bestaetigt") != "ja") return see_other(res, "/lehrkraft/klassen/" + std::to_string(c->id));
    store.delete_class(c->id);
    see_other(res, "/lehrkraft/");
  }

  void confirm_child_delete(const Request& req, Response& res, const Session& s) {
    auto found = own_child(s, req.matches[1]);
    if (!found) return not_found(res, s);
    const std::string url = "/lehrkraft/kinder/" + std::to_string(found->second.id);
    send_html(res, 200,
              confirm_page(viewer_of(s), found->second.name + " löschen",
                           "„" + found->second.name +
                               "“ und alle Durchgänge dieses Kindes werden gelöscht. Das "
                               "lässt sich nicht rückgängig machen.",
                           url + "/loeschen", url));
  }

  void delete_child(const Request& req, Response& res, const Session& s) {
    auto found = own_child(s, req.matches[1]);
    if (!found) return not_found(res, s);
    const std::string class_url = "/lehrkraft/klassen/" + std::to_string(found->first.id);
    if (req.param("bestaetigt") != "ja") return see_other(res, class_url);
    store.delete_child(found->second.id);
    see_other(res, class_url);
  }

  void confirm_delete_all(const Request&, Response& res, const Session& s) {
    send_html(res, 200,
              confirm_page(viewer_of(s), "Alle meine Klassen löschen",
                           "Alle Ihre Klassen mit allen Kindern, Geräten und Durchgängen werden gelöscht. Ihr "
                           "Konto bleibt. Das lässt sich nicht rückgängig machen.",
                           "/lehrkraft/alles-loeschen", "/lehrkraft/"));
  }

  void delete_all(const Request& req, Response& res, const Session& s) {
    if (req.param("bestaetigt") == "ja") store.delete_classes_of(s.teacher.id);
    see_other(res, "/lehrkraft/");
  }

  // --- the devices' API ---

  void join(const Request& req, Response& res) {
    if (req.body.size() > max_join_body) return json_error(res, 413, "Die Anfrage ist zu groß.");
    json body = json::parse(req.body, nullptr, false);
    if (body.is_discarded() || !body.is_object())
      return json_error(res, 400, "Der Inhalt ist kein gültiges JSON-Objekt.");
    auto secret = body.find("join");
    if (secret == body.end() || !secret->is_string() || secret->get_ref<const std::string&>().empty() ||
        secret->get_ref<const std::string&>().size() > max_token_length) {
      return json_error(res, 400, "„join“ muss der Code aus dem Beitrittslink sein.");
    }
    auto found = store.class_by_join_hash(token_hash(secret->get<std::string>()));
    if (!found) {
      return json_error(res, 401, "Dieser Beitrittslink gilt nicht (mehr). Bitte die Lehrkraft um einen neuen.");
    }
    std::string token = random_token(32);
    store.add_device(found->id, token_hash(token), now());
    json children = json::array();
    for (const auto& c : store.children_of(found->id)) children.push_back({{"id", c.id}, {"name", c.name}});
    send_json(res, 201, json{{"token", token}, {"class", {{"name", found->name}}}, {"children", children}});
  }

  void upload(const Request& req, Response& res) {
    if (req.body.size() > max_upload_body) return json_error(res, 413, "Die Anfrage ist zu groß.");
    const std::string authorization = req.header("Authorization");
    constexpr std::string_view bearer = "Bearer ";
    if (!authorization.starts_with(bearer) || authorization.size() == bearer.size() ||
        authorization.size() > bearer.size() + max_token_length) {
      return json_error(res, 401, "Das Gerät hat sich nicht angemeldet (Authorization: Bearer fehlt).");
    }
    auto device = store.device_by_token(token_hash(std::string_view(authorization).substr(bearer.size())));
    if (!device) {
      return json_error(res, 401,
                        "Dieses Gerät ist nicht (mehr) bei der Klasse angemeldet. Bitte den Beitrittslink noch "
                        "einmal öffnen.");
    }
    auto parsed = parse_upload(req.body);
    if (auto* error = std::get_if<ApiError>(&parsed)) return json_error(res, error->status, error->message);
    NewRun& run = std::get<NewRun>(parsed);
    run.received = now();
    switch (store.add_run(*device, run)) {
      case AddRun::created:
        return send_json(res, 201, json{{"run", run.uuid}});
      case AddRun::existing:
        return send_json(res, 200, json{{"run", run.uuid}});
      case AddRun::conflict:
        return json_error(res, 409, "Unter dieser Durchgangsnummer ist schon ein anderer Durchgang gespeichert.");
      case AddRun::wrong_child:
        return json_error(res, 403, "Dieses Kind gehört nicht zur Klasse dieses Geräts.");
    }
  }

  // --- routes and their answers ---

  struct Route {
    std::string_view method;
    std::string_view pattern;
    Handler run;
    bool waits;  // on the store or a hash: runs on the work pool
  };
  std::vector<Route> routes;  // set once by App's constructor

  // The route of the request (its captures set); none for the web app's
  // files and for what no route takes.
  const Route* route_for(Request& req) const {
    // Every route is under one of these; the web app's files are not.
    if (!req.path.starts_with("/api/") && !req.path.starts_with("/lehrkraft")) return nullptr;
    const std::string_view method = req.method == "HEAD" ? std::string_view("GET") : std::string_view(req.method);
    for (const auto& route : routes) {
      if (route.method == method && matches(route.pattern, req.path, req.matches)) return &route;
    }
    return nullptr;
  }

  Response answer(const Request& req, const Route* route) {
    Response res;
    try {
      if (route) {
        route->run(req, res);
      } else if (req.method == "GET" || req.method == "HEAD") {
        app_file(req, res);
      } else {
        res.status = req.method == "POST" ? 404 : 405;
      }
    } catch (...) {
      failed(req, res, std::current_exception());
    }
    return finished(req, std::move(res));
  }

  // Refused before any route ran: too big, too many fields, a full pool.
  Response refused(const Request& req, int status) {
    Response res;
    res.status = status;
    if (status == 503) set_header(res, "Retry-After", retry_after_seconds);
    return finished(req, std::move(res));
  }

  // The security headers where the route set none of its own, and a text
  // for an error that has none.
  static Response finished(const Request& req, Response res) {
    if (res.status >= 400 && res.body.empty() && !res.shared_body && !res.pieces) {
      if (is_api(req)) {
        json_error(res, res.status, status_message(res.status));
      } else {
        send_html(res, res.status, message_page(Viewer{}, "Fehler", status_message(res.status)));
      }
    }
    for (const auto& [name, value] : default_headers) {
      if (!res.headers.has(name)) res.headers.add(name, value);
    }
    return res;
  }

  static void failed(const Request& req, Response& res, std::exception_ptr error) {
    int status = 500;
    try {
      std::rethrow_exception(error);
    } catch (const StorageUnavailable& e) {
      // The device keeps the run and sends it again; nothing of it is
      // stored (its transaction was rolled back).
      status = 503;
      std::cerr << "classroom: Speicher nicht verfügbar (" << req.method << " " << req.path << "): " << e.what()
                << std::endl;
    } catch (const std::exception& e) {
      std::cerr << "classroom: Fehler bei " << req.method << " " << req.path << ": " << e.what() << std::endl;
    } catch (...) {
      std::cerr << "classroom: unbekannter Fehler bei " << req.method << " " << req.path << std::endl;
    }
    for (const char* header : {"Location", "Set-Cookie", "Content-Disposition"}) res.headers.erase(header);
    if (status == 503) set_header(res, "Retry-After", retry_after_seconds);
    res.body.clear();
    res.shared_body.reset();
    res.pieces = nullptr;
    if (is_api(req)) {
      json_error(res, status, status_message(status));
    } else {
      send_html(res, status,
                message_page(Viewer{}, status == 503 ? "Nicht verfügbar" : "Fehler", status_message(status)));
    }
  }

  // --- the web app ---

  void app_file(const Request& req, Response& res) {
    if (is_api(req)) return json_error(res, 404, "Diese Schnittstelle gibt es nicht.");
    if (req.path.starts_with("/lehrkraft")) {
      return send_html(res, 404, message_page(Viewer{}, "Nicht gefunden", "Diese Seite gibt es nicht."));
    }
    const WebFile* file = web.find(req.path);
    if (!file) {
      if (req.path == "/") {
        return send_html(res, 200,
                         message_page(Viewer{}, "Klassenserver",
                                      "Die Web-App der Übungen ist auf diesem Server nicht eingerichtet. Die Seiten "
                                      "für Lehrkräfte liegen unter /lehrkraft/."));
      }
      return send_html(res, 404, message_page(Viewer{}, "Nicht gefunden", "Diese Datei gibt es nicht."));
    }
    const bool gzip = file->gzip_bytes && accepts_gzip(req.header("Accept-Encoding"));
    const std::string etag = gzip ? file->etag.substr(0, file->etag.size() - 1) + "-gz\"" : file->etag;
    set_header(res, "Content-Security-Policy", app_policy);
    // The service worker keeps the files; the browser asks again each time
    // and gets 304 while nothing changed.
    set_header(res, "Cache-Control", "no-cache");
    res.headers.add("Vary", "Accept-Encoding");
    res.headers.add("ETag", etag);
    if (req.header("If-None-Match") == etag) {
      res.status = 304;
      return;
    }
    // The bytes were read at start; the answer shares them.
    if (gzip) res.headers.add("Content-Encoding", "gzip");
    res.headers.set("Content-Type", file->content_type);
    res.shared_body = gzip ? file->gzip_bytes : file->bytes;
  }
};

App::App(Store& store, const WebFiles& web, AppConfig config) : config_(std::move(config)) {
  impl_ = std::make_shared<Impl>(store, web, config_);
  pool_ = std::make_unique<WorkPool>(config_.workers, config_.work_queue);
  Impl* self = impl_.get();

  auto call = [self](void (Impl::*method)(const Request&, Response&)) {
    return [self, method](const Request& req, Response& res) { (self->*method)(req, res); };
  };
  auto page = [self](void (Impl::*method)(const Request&, Response&, const Impl::Session&)) {
    return self->page(
        [self, method](const Request& req, Response& res, const Impl::Session& s) { (self->*method)(req, res, s); });
  };
  auto form = [self](void (Impl::*method)(const Request&, Response&, const Impl::Session&)) {
    return self->form(
        [self, method](const Request& req, Response& res, const Impl::Session& s) { (self->*method)(req, res, s); });
  };
  // Every route but the two without the store waits for the database (or
  // a password hash) and runs on the work pool.
  constexpr bool waits = true;
  self->routes = {
      {"POST", "/api/v1/devices", call(&Impl::join), waits},
      {"POST", "/api/v1/runs", call(&Impl::upload), waits},
      {"GET", "/api/v1/health",
       [self](const Request&, Response& res) {
         self->store.check();
         send_json(res, 200, json{{"status", "ok"}});
       },
       waits},
      {"GET", "/lehrkraft", [](const Request&, Response& res) { see_other(res, "/lehrkraft/"); }, !waits},
      {"GET", "/lehrkraft/",
       [self](const Request& req, Response& res) {
         auto s = self->session(req);
         if (!s) return send_html(res, 200, login_page("", self->store.teacher_count() == 0));
         send_html(res, 200, classes_page(Impl::viewer_of(*s), self->store.classes_of(s->teacher.id)));
       },
       waits},
      {"GET", "/lehrkraft/stil.css",
       [](const Request&, Response& res) {
         set_header(res, "Cache-Control", "no-cache");
         res.set_content(std::string(teacher_css), "text/css; charset=utf-8");
       },
       !waits},
      {"GET", "/lehrkraft/datenschutz",
       [self](const Request& req, Response& res) {
         auto s = self->session(req);
         send_html(res, 200, privacy_page(s ? Impl::viewer_of(*s) : Viewer{}, self->config.retention_days));
       },
       waits},
      {"POST", "/lehrkraft/anmelden", call(&Impl::login), waits},
      {"POST", "/lehrkraft/abmelden", form(&Impl::logout), waits},
      {"GET", "/lehrkraft/klassen/neu", self->page([](const Request&, Response& res, const Impl::Session& s) {
         send_html(res, 200, new_class_page(Impl::viewer_of(s), "", "", ""));
       }),
       waits},
      {"POST", "/lehrkraft/klassen", form(&Impl::create_class), waits},
      {"GET", "/lehrkraft/klassen/#", self->page([self](const Request& req, Response& res, const Impl::Session& s) {
         self->class_overview(req, res, s);
       }),
       waits},
      {"GET", "/lehrkraft/klassen/#/uebung/*", page(&Impl::drill_chart), waits},
      {"GET", "/lehrkraft/klassen/#/export.csv", page(&Impl::export_csv), waits},
      {"GET", "/lehrkraft/klassen/#/loeschen", page(&Impl::confirm_class_delete), waits},
      {"POST", "/lehrkraft/klassen/#/loeschen", form(&Impl::delete_class), waits},
      {"POST", "/lehrkraft/klassen/#/beitritt", form(&Impl::new_join_link), waits},
      {"POST", "/lehrkraft/klassen/#/kinder", form(&Impl::add_child), waits},
      {"POST", "/lehrkraft/klassen/#/geraete/#/sperren", form(&Impl::revoke), waits},
      {"GET", "/lehrkraft/kinder/#", page(&Impl::child), waits},
      {"GET", "/lehrkraft/kinder/#/auskunft.json", page(&Impl::child_data), waits},
      {"GET", "/lehrkraft/kinder/#/loeschen", page(&Impl::confirm_child_delete), waits},
      {"POST", "/lehrkraft/kinder/#/loeschen", form(&Impl::delete_child), waits},
      {"GET", "/lehrkraft/laeufe/#/protokoll", page(&Impl::run_log), waits},
      {"GET", "/lehrkraft/alles-loeschen", page(&Impl::confirm_delete_all), waits},
      {"POST", "/lehrkraft/alles-loeschen", form(&Impl::delete_all), waits},
  };
}

App::~App() { stop(); }

void App::stop() { pool_->stop(); }

int64_t App::expire() {
  const Millis now = config_.clock();
  return impl_->store.delete_expired(now - config_.retention_days * 24LL * 60 * 60 * 1000, now, now - throttle_window);
}

void App::handle(HttpRequest http, HttpRespond respond) {
  auto req = std::make_shared<Request>(std::move(http));
  const Impl::Route* route = impl_->route_for(*req);
  auto answer = [impl = impl_, req, route, respond] { respond(impl->answer(*req, route)); };
  if (route && route->waits) {
    if (!pool_->try_post(answer)) respond(impl_->refused(*req, 503));
    return;
  }
  // The web app's files and the style sheet are in memory: answered here,
  // on the I/O thread.
  answer();
}

HttpResponse App::refuse(const HttpRequest& request, int status) { return impl_->refused(Request(request), status); }

}  // namespace drills::classroom
