#include "classroom/app.h"

#include <iostream>

#include "classroom/app_parts.h"
#include "classroom/login_throttle.h"
#include "classroom/run_writer.h"
#include "classroom/work_pool.h"

namespace drills::classroom {

namespace app_parts {

const std::string storage_message = "Der Server kann gerade nichts speichern. Bitte später noch einmal versuchen.";

// Changes ASCII letters only, which is enough for comparing schemes and host names; bytes of UTF-8
// characters stay as they are.
std::string lower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

std::string Request::param(std::string_view name) const {
  std::string value = query_param(name);
  if (value.empty() && lower(header("Content-Type")).starts_with("application/x-www-form-urlencoded")) {
    value = form_param(name);
  }
  return value;
}

std::string Request::cookie(std::string_view name) const {
  const std::string line = header("Cookie");
  size_t start = 0;
  while (start < line.size()) {
    size_t end = line.find(';', start);
    if (end == std::string::npos) end = line.size();
    std::string_view item = std::string_view(line).substr(start, end - start);
    while (item.starts_with(' ')) item.remove_prefix(1);
    if (item.starts_with(name) && item.size() > name.size() && item[name.size()] == '=') {
      return std::string(item.substr(name.size() + 1));
    }
    start = end + 1;
  }
  return "";
}

// dump() throws on text that is not valid UTF-8; the exception handler then answers with 500.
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

// Decides the form of an error: JSON for the devices, an HTML page for everyone else.
bool is_api(const Request& req) { return req.path.starts_with("/api/"); }

// Reads a decimal number from a path. The limit of 18 digits keeps the sum below overflow: the
// largest, 999999999999999999, is under the int64_t maximum of about 9.2e18. Signs, spaces and
// empty text give nullopt; leading zeros are accepted, so "007" is 7.
std::optional<int64_t> id_of(const std::string& text) {
  if (text.empty() || text.size() > 18) return std::nullopt;
  int64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  return value;
}

}  // namespace app_parts

namespace {

using namespace app_parts;

// The teacher pages and the API take nothing from anywhere else.
constexpr const char* strict_policy = "default-src 'self'; frame-ancestors 'none'";

// On every answer unless its route set its own.
const std::pair<const char*, const char*> default_headers[] = {
    {"Content-Security-Policy", strict_policy},
    {"X-Content-Type-Options", "nosniff"},
    {"Referrer-Policy", "no-referrer"},
    {"X-Frame-Options", "DENY"},
    {"Cache-Control", "no-store"},
};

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

// The secret stands behind '#', a part of the address that browsers do not send to the server, so
// it does not show up in the request for the page. Slashes at the end of the base are dropped
// first, so that exactly one stands before the '#'.
std::string join_link(std::string_view public_url, std::string_view secret) {
  std::string base(public_url);
  while (base.ends_with('/')) base.pop_back();
  return base + "/#join=" + std::string(secret);
}

// The route table: each pattern beside the urls.h builder whose addresses
// it takes.
void App::Impl::install_routes() {
  auto call = [this](void (Impl::*method)(const Request&, Response&)) -> Handler {
    return [this, method](const Request& req, Response& res) { (this->*method)(req, res); };
  };
  auto bind = [this](void (Impl::*method)(const Request&, Response&, const Session&)) -> PageHandler {
    return [this, method](const Request& req, Response& res, const Session& s) { (this->*method)(req, res, s); };
  };
  auto of_class = [this](void (Impl::*method)(const Request&, Response&, const Session&, const ClassInfo&)) {
    return ClassHandler([this, method](const Request& req, Response& res, const Session& s, const ClassInfo& c) {
      (this->*method)(req, res, s, c);
    });
  };
  auto of_child = [this](void (Impl::*method)(const Request&, Response&, const Session&, const ChildOfTeacher&)) {
    return ChildHandler([this, method](const Request& req, Response& res, const Session& s, const ChildOfTeacher& c) {
      (this->*method)(req, res, s, c);
    });
  };
  // Every route but the style sheet and the redirect waits for the
  // database (or a password hash) and runs on the work pool; the upload is
  // checked on the I/O thread and waits for the writer.
  constexpr bool waits = true;
  routes = {
      {"POST", "/api/v1/devices", call(&Impl::join), waits},
      {"POST", "/api/v1/runs", nullptr, !waits,
       [this](std::shared_ptr<Request> req, HttpRespond respond) { upload(std::move(req), std::move(respond)); }},
      {"GET", "/api/v1/health", call(&Impl::health), waits},
      {"GET", "/lehrkraft", [](const Request&, Response& res) { see_other(res, classes_url()); }, !waits},
      {"GET", "/lehrkraft/", call(&Impl::start_page), waits},                                 // classes_url
      {"GET", "/lehrkraft/stil.css", call(&Impl::stylesheet), !waits},                        // stylesheet_url
      {"GET", "/lehrkraft/live.js", call(&Impl::live_script_file), !waits},                   // live_script_url
      {"GET", "/lehrkraft/datenschutz", call(&Impl::privacy), waits},                         // privacy_url
      {"POST", "/lehrkraft/anmelden", call(&Impl::login), waits},                             // login_url
      {"POST", "/lehrkraft/abmelden", form(bind(&Impl::logout)), waits},                      // logout_url
      {"POST", "/lehrkraft/ueberall-abmelden", form(bind(&Impl::logout_everywhere)), waits},  // logout_everywhere_url
      {"GET", "/lehrkraft/klassen/neu", page(bind(&Impl::new_class)), waits},                 // new_class_url
      {"POST", "/lehrkraft/klassen", form(bind(&Impl::create_class)), waits},                 // create_class_url
      {"GET", "/lehrkraft/klassen/#", class_page(of_class(&Impl::class_overview)), waits},    // class_url
      {"GET", "/lehrkraft/klassen/#/uebung/*", class_page(of_class(&Impl::drill_chart)), waits},     // drill_url
      {"GET", "/lehrkraft/klassen/#/export.csv", class_page(of_class(&Impl::export_csv)), waits},    // export_url
      {"GET", "/lehrkraft/klassen/#/ereignisse", class_page(of_class(&Impl::class_events)), waits},  // events_url
      {"GET", "/lehrkraft/klassen/#/loeschen", class_page(of_class(&Impl::confirm_class_delete)),
       waits},                                                                                       // class_delete_url
      {"POST", "/lehrkraft/klassen/#/loeschen", class_form(of_class(&Impl::delete_class)), waits},   // class_delete_url
      {"POST", "/lehrkraft/klassen/#/beitritt", class_form(of_class(&Impl::new_join_link)), waits},  // join_url
      {"POST", "/lehrkraft/klassen/#/kinder", class_form(of_class(&Impl::add_child)), waits},        // add_child_url
      {"POST", "/lehrkraft/klassen/#/geraete/#/sperren", class_form(of_class(&Impl::revoke)),
       waits},  // revoke_device_url
      {"POST", "/lehrkraft/klassen/#/geraete/#/name", class_form(of_class(&Impl::rename_device)),
       waits},                                                                             // rename_device_url
      {"POST", "/lehrkraft/klassen/#/teilen", class_form(of_class(&Impl::share)), waits},  // share_class_url
      {"POST", "/lehrkraft/klassen/#/nicht-mehr-teilen", class_form(of_class(&Impl::unshare)),
       waits},                                                                    // unshare_class_url
      {"GET", "/lehrkraft/kinder/#", child_page(of_child(&Impl::child)), waits},  // child_url
      {"GET", "/lehrkraft/kinder/#/auskunft.json", child_page(of_child(&Impl::child_data)), waits},  // child_data_url
      {"GET", "/lehrkraft/kinder/#/loeschen", child_page(of_child(&Impl::confirm_child_delete)),
       waits},                                                                                     // child_delete_url
      {"POST", "/lehrkraft/kinder/#/loeschen", child_form(of_child(&Impl::delete_child)), waits},  // child_delete_url
      {"GET", "/lehrkraft/laeufe/#/protokoll",
       run_log_page([this](const Request& req, Response& res, const Session& s, const RunLog& log) {
         run_log(req, res, s, log);
       }),
       waits},                                                                             // run_log_url
      {"GET", "/lehrkraft/alles-loeschen", page(bind(&Impl::confirm_delete_all)), waits},  // delete_all_url
      {"POST", "/lehrkraft/alles-loeschen", form(bind(&Impl::delete_all)), waits},         // delete_all_url
  };
}

// The route of the request (its captures set); none for the web app's
// files and for what no route takes.
const App::Impl::Route* App::Impl::route_for(Request& req) const {
  // Every route is under one of these; the web app's files are not.
  if (!req.path.starts_with("/api/") && !req.path.starts_with("/lehrkraft")) return nullptr;
  const std::string_view method = req.method == "HEAD" ? std::string_view("GET") : std::string_view(req.method);
  for (const auto& route : routes) {
    if (route.method == method && matches(route.pattern, req.path, req.matches)) return &route;
  }
  return nullptr;
}

App::Impl::Response App::Impl::answer(const Request& req, const Route* route) {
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
App::Impl::Response App::Impl::refused(const Request& req, int status) {
  Response res;
  res.status = status;
  if (status == 503) res.headers.set("Retry-After", std::to_string(retry_after_seconds));
  return finished(req, std::move(res));
}

// The security headers where the route set none of its own, and a text
// for an error that has none.
App::Impl::Response App::Impl::finished(const Request& req, Response res) {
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

void App::Impl::failed(const Request& req, Response& res, std::exception_ptr error) {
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
  if (status == 503) res.headers.set("Retry-After", std::to_string(retry_after_seconds));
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

App::App(Store& store, RunWriter& writer, const WebFiles& web, AppConfig config) : config_(std::move(config)) {
  pool_ = std::make_unique<WorkPool>(config_.workers, config_.work_queue);
  impl_ = std::make_shared<Impl>(store, writer, web, config_, *pool_);
  impl_->install_routes();
}

App::~App() { stop(); }

void App::stopping() { impl_->live->close_all(); }

void App::stop() {
  impl_->live->close_all();
  pool_->stop();
}

int64_t App::expire() {
  const Millis now = config_.clock();
  return impl_->store.delete_expired(now - config_.retention_days * 24LL * 60 * 60 * 1000, now, now - login_quiet);
}

void App::handle(HttpRequest http, HttpRespond respond) {
  auto req = std::make_shared<Request>(std::move(http));
  const Impl::Route* route = impl_->route_for(*req);
  if (route && route->async) {
    try {
      route->async(req, respond);
    } catch (...) {
      Response res;
      Impl::failed(*req, res, std::current_exception());
      respond(Impl::finished(*req, std::move(res)));
    }
    return;
  }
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
