// The class server's network side: HTTP/1.1 over TCP or TLS on a few I/O
// threads (Boost.Beast on Asio), event-driven, so that a connection costs a
// socket and a small buffer, never a thread. Every request has deadlines
// (its head, the whole request, the answer's write, the idle time of a kept
// connection) and limits (header fields and bytes, the body, connections
// from one address), so that slow or hostile clients cannot hold the
// server. The application is an HttpHandler (http.h).
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <stdexcept>
#include <string>

#include "classroom/http.h"

namespace drills::classroom {

struct HttpLimits {
  // A client has this long for a request's head (and a TLS handshake)
  // from its first byte (or from connecting), this long for the whole
  // request, and keeps an idle connection this long between requests.
  std::chrono::milliseconds head_time = std::chrono::seconds(10);
  std::chrono::milliseconds request_time = std::chrono::seconds(30);
  std::chrono::milliseconds idle_time = std::chrono::seconds(60);
  // An answer that the client does not read within this long is dropped
  // with its connection, and with it the memory it holds.
  std::chrono::milliseconds write_time = std::chrono::seconds(30);
  // A browser sends twenty or thirty fields in a few hundred bytes.
  size_t max_header_fields = 100;
  size_t max_header_bytes = 16 * 1024;
  // The largest body of any route; each route checks its own limit.
  size_t max_body_bytes = 96 * 1024;
  // A class's tablets behind one NAT share an address, a browser opens
  // six at most: far fewer than this, which keeps one client from taking
  // every descriptor.
  size_t max_connections_per_address = 256;
  // After an answer at least this big, or when no request has been in
  // flight for `trim_idle_time`, the freed memory goes back to the system.
  size_t trim_after_bytes = 1024 * 1024;
  std::chrono::milliseconds trim_idle_time = std::chrono::seconds(2);
};

struct TlsFiles {
  std::string cert;  // the certificate chain, PEM
  std::string key;   // the private key, PEM
};

// The address is taken by another socket (another server on that port).
class AddressInUse : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The certificate or key cannot be loaded.
class TlsSetupError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class HttpServer {
 public:
  explicit HttpServer(size_t io_threads = 2, HttpLimits limits = {});
  // Stops and joins the I/O threads if they still run.
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Binds and listens on host:port (0: any free port) and serves its
  // connections with `handler`, over TLS when `tls` is given. Returns the
  // port. Throws AddressInUse, TlsSetupError, or std::runtime_error. The
  // handler outlives the server's run.
  int listen(const std::string& host, int port, HttpHandler& handler, const TlsFiles* tls = nullptr);

  // Stops on SIGINT or SIGTERM (call before run or start).
  void stop_on_signals();

  // Serves on the I/O threads until stop() (run blocks, start returns).
  void run();
  void start();
  // Stops accepting, lets the requests in flight finish for a moment, then
  // closes every connection; run returns then. Any thread, any time.
  void stop();
  // Waits for the I/O threads that start() began.
  void join();

  // The connections open now (for tests and the idle trim).
  size_t connections() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// A handler for the plain-HTTP listener beside HTTPS: every request gets
// 308 to the same path on https://, at `https_port` of the host the
// browser asked for (or of `public_url` when that is set).
class RedirectToHttps : public HttpHandler {
 public:
  RedirectToHttps(int https_port, std::string public_url, std::string fallback_host);
  void handle(HttpRequest request, HttpRespond respond) override;

 private:
  int https_port_;
  std::string public_url_;
  std::string fallback_host_;
};

}  // namespace drills::classroom
