// The seam between the class server's application (routes, pages, store)
// and the HTTP library: a request as plain data in, a response as plain
// data out, handed back through a callback. The application is tested
// through it without sockets; the network side (http_server.h) only parses,
// enforces deadlines and limits, and writes what it is handed.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace drills::classroom {

// Header fields in the order they came or are sent; names compare without
// regard to case.
class HttpHeaders {
 public:
  // The first field of that name; empty when there is none.
  std::string get(std::string_view name) const;
  bool has(std::string_view name) const;
  // Adds a field (a second Set-Cookie, say).
  void add(std::string name, std::string value);
  // Replaces every field of that name by one.
  void set(std::string name, std::string value);
  void erase(std::string_view name);

  const std::vector<std::pair<std::string, std::string>>& fields() const { return fields_; }

 private:
  std::vector<std::pair<std::string, std::string>> fields_;
};

struct HttpRequest {
  std::string method;  // "GET", "POST", ...
  std::string path;    // decoded, without the query: "/lehrkraft/klassen/3"
  std::string query;   // after '?', still encoded; empty when none
  std::string target;  // the request line's target as sent: "/a%20b?x=1"
  HttpHeaders headers;
  std::string body;
  std::string remote_address;  // the peer's IP address as text
  std::string local_address;   // the address the connection came in on
  int local_port = 0;
  bool https = false;  // the connection speaks TLS to this server

  std::string header(std::string_view name) const { return headers.get(name); }
  // A parameter of the query string, decoded; empty when missing.
  std::string query_param(std::string_view name) const;
  // A field of an application/x-www-form-urlencoded body, decoded.
  std::string form_param(std::string_view name) const;
};

// A body written in pieces (chunked), so that an export of any size needs
// only one piece in memory. The server calls the source again only once the
// piece before has been written; the source hands the next piece to
// `deliver`, from any thread: an empty string ends the body, no value
// means the source failed (the connection is then closed, the body cut).
using HttpPieceSink = std::function<void(std::optional<std::string> piece)>;
using HttpBodySource = std::function<void(HttpPieceSink deliver)>;

struct HttpResponse {
  int status = 200;
  HttpHeaders headers;
  std::string body;
  // When set, the body is these bytes (shared, not copied: the web app's
  // files) and `body` is ignored.
  std::shared_ptr<const std::string> shared_body;
  // When set, the body is this source's pieces (and `body` is ignored).
  HttpBodySource pieces;

  void set_content(std::string bytes, std::string content_type) {
    body = std::move(bytes);
    headers.set("Content-Type", std::move(content_type));
  }
};

// Hands the response back, from any thread, exactly once.
using HttpRespond = std::function<void(HttpResponse)>;

// The application behind the seam. `handle` is called on an I/O thread and
// must not block there: work that waits (the database, a password hash)
// goes to the application's own threads, which call `respond` when done.
class HttpHandler {
 public:
  virtual ~HttpHandler() = default;
  virtual void handle(HttpRequest request, HttpRespond respond) = 0;
  // The answer to a request the server refuses itself (413, 431, 400, a
  // handler that threw): `request` has what was read of it, at least the
  // path once its head is complete. Called on an I/O thread; must not block.
  virtual HttpResponse refuse(const HttpRequest& request, int status);
  // The server begins to stop: end the answers that never end by
  // themselves (event streams), so that the stop need not wait for them.
  virtual void stopping() {}
};

// Percent-decoding of a URL part; '+' as a blank only where `plus_is_space`
// (form fields and query strings). None for a broken escape.
std::optional<std::string> percent_decode(std::string_view text, bool plus_is_space);

// The value of `name` in "a=1&b=2" (decoded), empty when missing.
std::string url_encoded_param(std::string_view encoded, std::string_view name);

// The standard reason phrase of a status ("Not Found").
std::string_view status_reason(int status);

}  // namespace drills::classroom
