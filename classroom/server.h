// Running the class server: the store, the web app's files, HTTP or HTTPS,
// the hourly retention job, and a clean stop on SIGINT or SIGTERM.
#pragma once

#include <cstddef>
#include <iosfwd>
#include <optional>
#include <string>

namespace drills::classroom {

struct ServerOptions {
  std::string listen = "127.0.0.1:8080";
  std::string database = "sqlite:classroom.db";
  std::string cert;
  std::string key;
  long retention_days = 365;
  std::string web;  // empty: ../share/drills/web from the program's folder
  std::string public_url;
  // The database's connections, and as many threads of the work pool that
  // use them; the network needs none of its own.
  size_t db_connections = 8;
  bool trust_proxy = false;
  // Beside --cert/--key: a plain-HTTP listener that sends every request
  // to the https:// address (308). Empty: none.
  std::string redirect_http;
  // Pages and CSV in this zone ("Europe/Berlin"); empty: the system's.
  std::string time_zone;
};

struct ListenAddress {
  std::string host;
  int port = 0;
};

// "127.0.0.1:8080", "[::1]:8080", "0.0.0.0:80"; none when it is not one.
std::optional<ListenAddress> parse_listen(const std::string& text);

// The folder of the running program, for the web app's default place.
std::string program_folder();

// The URL the join links start with when --public-url is not given.
std::string default_public_url(const ListenAddress& address, bool https);

// Whether --public-url is an http:// or https:// address to put a fragment
// behind.
bool valid_public_url(const std::string& url);
std::string without_trailing_slash(std::string url);

// A database URL as it may be shown: a PostgreSQL password replaced, in
// the URL's user part, a `password=` query parameter or a key=value string.
std::string shown_database(const std::string& url);

// The options checked: none and a German message on `err` when they do
// not fit together.
struct CheckedOptions {
  ListenAddress listen;
  std::optional<ListenAddress> redirect_http;
  bool https = false;
  std::string public_url;  // without a trailing slash
  // Plain HTTP that other computers reach (not behind --trust-proxy with
  // an https:// public URL): the teacher pages warn.
  bool insecure = false;
};
std::optional<CheckedOptions> check_options(const ServerOptions& options, std::ostream& err);

// Runs until SIGINT or SIGTERM. 0 after a clean stop, 1 when it cannot
// start (the message on `err`).
int run_server(const ServerOptions& options, std::ostream& out, std::ostream& err);

}  // namespace drills::classroom
