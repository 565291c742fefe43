// The parts of App (app.h) and what they share: the request as a route
// sees it, the answers' helpers, and App::Impl, whose members are defined
// by job: teacher_session.cpp (sessions, CSRF, login), teacher_pages.cpp,
// device_api.cpp, static_files.cpp and app.cpp (the route table).
// Internal to classroom/.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "classroom/app.h"
#include "classroom/live_events.h"
#include "classroom/pages.h"

namespace drills::classroom {

class RunWriter;

namespace app_parts {

using json = nlohmann::json;

std::string lower(std::string text);

// A request as a route sees it: the captures of its pattern beside it.
struct Request : HttpRequest {
  explicit Request(HttpRequest request) : HttpRequest(std::move(request)) {}
  // [0] the whole path, then each capture.
  std::vector<std::string> matches;

  // A parameter of the query, or else of the form the body carries.
  std::string param(std::string_view name) const;
  std::string cookie(std::string_view name) const;
};
using Response = HttpResponse;

void send_json(Response& res, int status, const json& body);
void json_error(Response& res, int status, const std::string& message);
void send_html(Response& res, int status, std::string html);
void see_other(Response& res, const std::string& location);
bool is_api(const Request& req);
// A path's number: digits only, no more than fit.
std::optional<int64_t> id_of(const std::string& text);

extern const std::string storage_message;

// A logged-in teacher: her account and her session's token (from which
// the forms' CSRF token is derived).
struct Session {
  Teacher teacher;
  std::string token;
};

}  // namespace app_parts

struct App::Impl {
  using Request = app_parts::Request;
  using Response = app_parts::Response;
  using Session = app_parts::Session;

  Impl(Store& s, RunWriter& w, const WebFiles& files, const AppConfig& c, WorkPool& p)
      : store(s), writer(w), web(files), config(c), pool(p) {}

  Store& store;
  RunWriter& writer;
  const WebFiles& web;
  const AppConfig& config;
  WorkPool& pool;
  // The open class pages that listen for new runs; shared with the
  // writer's callbacks, which may come after the App has gone.
  std::shared_ptr<LiveEvents> live = std::make_shared<LiveEvents>();

  Millis now() const { return config.clock(); }

  // --- teacher_session.cpp: sessions, CSRF and login ---

  // Under HTTPS the cookies are Secure and the session's is named
  // __Host-sitzung (Path=/, no Domain: no other host or path can set it).
  bool secure_cookies() const;
  std::string session_cookie_name() const;
  std::string login_cookie_name() const;
  std::string client_address(const Request& req) const;
  std::string base_url(const Request& req) const;
  std::optional<Session> session(const Request& req);
  Viewer viewer_of(const Session& session) const;
  Viewer visitor() const;
  bool same_origin(const Request& req) const;
  void refuse_page(Response& res, int status, std::string_view text);
  // The login page with a CSRF token bound to the pre-session cookie (set
  // here where the browser has none yet).
  void send_login_page(const Request& req, Response& res, int status, std::string_view message);
  // Whether the password is right; none when too many wait for a hash.
  std::optional<bool> check_password(const std::optional<Teacher>& teacher, const std::string& password);
  void login(const Request& req, Response& res);
  void logout(const Request& req, Response& res, const Session& s);
  void logout_everywhere(const Request& req, Response& res, const Session& s);
  void clear_session_cookie(Response& res) const;

  // At most this many password hashes are computed at once: each takes
  // tens of megabytes for a moment.
  static constexpr int concurrent_hashes = 2;
  // Logins that may wait for a hash slot beside the two hashing. A wait
  // holds a pool thread (the hash itself does too), so a burst of logins
  // must not take the pool from the pages and the health check: beyond
  // this the login hears 503 with Retry-After 1 at once. Few wait, and
  // each for a hash or two (tens of milliseconds), so a teacher's login in
  // a busy minute still goes through.
  static constexpr int hash_waiters = 4;
  std::mutex hash_mutex;
  std::condition_variable hash_free;
  int hashes_running = 0;  // guarded by hash_mutex
  int hashes_waiting = 0;  // guarded by hash_mutex
  std::once_flag dummy_once;
  std::string dummy_hash;

  // --- the route wrappers: the session, the form's checks, and what the
  // id names looked up with the teacher, so that no handler checks
  // ownership itself ---

  using Handler = std::function<void(const Request&, Response&)>;
  using PageHandler = std::function<void(const Request&, Response&, const Session&)>;
  using ClassHandler = std::function<void(const Request&, Response&, const Session&, const ClassInfo&)>;
  using ChildHandler = std::function<void(const Request&, Response&, const Session&, const ChildOfTeacher&)>;
  using RunLogHandler = std::function<void(const Request&, Response&, const Session&, const RunLog&)>;

  Handler page(PageHandler handler);
  Handler form(PageHandler handler);
  // The class of the path's first number, the teacher's.
  PageHandler with_class(ClassHandler handler);
  PageHandler with_child(ChildHandler handler);
  PageHandler with_run_log(RunLogHandler handler);
  Handler class_page(ClassHandler handler) { return page(with_class(std::move(handler))); }
  Handler class_form(ClassHandler handler) { return form(with_class(std::move(handler))); }
  Handler child_page(ChildHandler handler) { return page(with_child(std::move(handler))); }
  Handler child_form(ChildHandler handler) { return form(with_child(std::move(handler))); }
  Handler run_log_page(RunLogHandler handler) { return page(with_run_log(std::move(handler))); }
  void not_found(Response& res, const Session& s);

  // --- teacher_pages.cpp ---

  void start_page(const Request& req, Response& res);
  void privacy(const Request& req, Response& res);
  void new_class(const Request& req, Response& res, const Session& s);
  void create_class(const Request& req, Response& res, const Session& s);
  void class_overview(const Request& req, Response& res, const Session& s, const ClassInfo& c);
  void show_class(const Request& req, Response& res, const Session& s, const ClassInfo& c, std::string_view message,
                  int status);
  void new_join_link(const Request& req, Response& res, const Session& s, const ClassInfo& c);
  void add_child(const Request& req, Response& res, const Session& s, const ClassInfo& c);
  void revoke(const Request& req, Response& res, const Session& s, const ClassInfo& c);
  void rename_device(const Request& req, Response& res, const Session& s, const ClassInfo& c);
  void share(const Request& req, Response& res, const Session& s, const ClassInfo& c);
  void unshare(const Request& req, Response& res, const Session& s, const ClassInfo& c);
  void class_events(const Request& req, Response& res, const Session& s, const ClassInfo& c);
  void drill_chart(const Request& req, Response& res, const Session& s, const ClassInfo& c);
  void export_csv(const Request& req, Response& res, const Session& s, const ClassInfo& c);
  void child(const Request& req, Response& res, const Session& s, const ChildOfTeacher& found);
  void child_data(const Request& req, Response& res, const Session& s, const ChildOfTeacher& found);
  void run_log(const Request& req, Response& res, const Session& s, const RunLog& log);
  void confirm_class_delete(const Request& req, Response& res, const Session& s, const ClassInfo& c);
  void delete_class(const Request& req, Response& res, const Session& s, const ClassInfo& c);
  void confirm_child_delete(const Request& req, Response& res, const Session& s, const ChildOfTeacher& found);
  void delete_child(const Request& req, Response& res, const Session& s, const ChildOfTeacher& found);
  void confirm_delete_all(const Request& req, Response& res, const Session& s);
  void delete_all(const Request& req, Response& res, const Session& s);

  // --- device_api.cpp ---

  void join(const Request& req, Response& res);
  // Checked here, on the I/O thread; answered from the writer's callback
  // after the commit that holds the run.
  void upload(std::shared_ptr<Request> req, HttpRespond respond);
  void health(const Request& req, Response& res);

  // --- static_files.cpp ---

  void app_file(const Request& req, Response& res);
  void stylesheet(const Request& req, Response& res);
  void live_script_file(const Request& req, Response& res);

  // --- app.cpp: the routes and the answers ---

  using AsyncHandler = std::function<void(std::shared_ptr<Request>, HttpRespond)>;
  struct Route {
    std::string_view method;
    std::string_view pattern;
    Handler run;
    bool waits;  // on the store or a hash: runs on the work pool
    // Answers by itself, from another thread (the upload); `run` unused.
    AsyncHandler async = nullptr;
  };
  std::vector<Route> routes;  // set once by App's constructor
  void install_routes();

  const Route* route_for(Request& req) const;
  Response answer(const Request& req, const Route* route);
  Response refused(const Request& req, int status);
  static Response finished(const Request& req, Response res);
  static void failed(const Request& req, Response& res, std::exception_ptr error);
};

}  // namespace drills::classroom
