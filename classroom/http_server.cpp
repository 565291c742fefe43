#include "classroom/http_server.h"

#include <malloc.h>
#include <openssl/ssl.h>

#include <atomic>
#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>
#include <vector>

namespace drills::classroom {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

namespace {

// After a refusal the rest of what the client sends is read and dropped
// for a moment before the connection closes: closing with unread bytes
// would reset it, and the client could lose the answer it is owed.
constexpr auto linger_time = std::chrono::seconds(2);
constexpr size_t linger_bytes = 1024 * 1024;
// On stop, requests in flight get this long to be answered.
constexpr auto stop_grace = std::chrono::seconds(5);
// A connection's buffer between requests: a head fits, and one kept far
// bigger by an odd request is given back.
constexpr size_t idle_read_size = 2048;
constexpr size_t kept_buffer_bytes = 16 * 1024;

std::string_view view(beast::string_view text) { return {text.data(), text.size()}; }

bool clean_header_text(std::string_view text) { return text.find_first_of("\r\n") == std::string_view::npos; }

// The peers of one address that hold connections now. The acceptors add,
// the connections' destructors remove, on any I/O thread: all under mutex_.
class AddressCounts {
 public:
  explicit AddressCounts(size_t limit) : limit_(limit) {}
  bool try_add(const std::string& address) {
    std::lock_guard lock(mutex_);
    size_t& count = counts_[address];
    if (count >= limit_) return false;
    ++count;
    return true;
  }
  void remove(const std::string& address) {
    std::lock_guard lock(mutex_);
    auto found = counts_.find(address);
    if (found != counts_.end() && --found->second == 0) counts_.erase(found);
  }

 private:
  const size_t limit_;
  std::mutex mutex_;
  std::unordered_map<std::string, size_t> counts_;
};

class Connection {
 public:
  virtual ~Connection() = default;
  // Closes an idle connection at once, a busy one after its answer.
  virtual void shut_down() = 0;
  // Closes the connection if its deadline has passed (it may have moved
  // since the sweep looked).
  virtual void expire() = 0;

  // The connection's deadline, set on its own thread and read by the
  // sweep: one timer for all connections instead of a timer operation
  // for every read and write.
  void set_deadline(Clock::time_point when) { deadline_.store(when.time_since_epoch().count()); }
  bool past_deadline(Clock::time_point now) const { return deadline_.load() <= now.time_since_epoch().count(); }

 private:
  std::atomic<Clock::rep> deadline_ = Clock::time_point::max().time_since_epoch().count();
};

// After a failed accept (no descriptor left), the next one waits this long.
constexpr auto accept_pause = std::chrono::milliseconds(50);

// How often the deadlines are looked at: a limit is kept to within this.
constexpr auto sweep_period = std::chrono::milliseconds(250);

}  // namespace

// One context per I/O thread, each run by its thread alone: a connection
// lives on one of them, so its handlers never run at once and need no
// strand, and the threads share no queue or lock. Declared in this order
// so that the contexts, destroyed first of the three groups, drop their
// queued handlers (and with them the connections, whose destructors reach
// the bookkeeping above them) before the bookkeeping goes, and after what
// is bound to them.
struct HttpServer::Impl {
  Impl(size_t thread_count, HttpLimits l)
      : io_threads(thread_count < 1 ? 1 : thread_count),
        limits(l),
        addresses(l.max_connections_per_address),
        contexts(make_contexts(io_threads)),
        work(make_guards(contexts)),
        trim_timer(*contexts.front()),
        sweep_timer(*contexts.front()),
        signals(*contexts.front()) {}

  static std::vector<std::unique_ptr<asio::io_context>> make_contexts(size_t count) {
    std::vector<std::unique_ptr<asio::io_context>> list;
    for (size_t i = 0; i < count; ++i) list.push_back(std::make_unique<asio::io_context>(1));
    return list;
  }
  using Guard = asio::executor_work_guard<asio::io_context::executor_type>;
  static std::vector<Guard> make_guards(std::vector<std::unique_ptr<asio::io_context>>& list) {
    std::vector<Guard> guards;
    for (auto& context : list) guards.push_back(asio::make_work_guard(*context));
    return guards;
  }
  // The context of the next connection, in turn.
  asio::io_context& next_context() { return *contexts[next_connection++ % contexts.size()]; }
  asio::io_context& main_context() { return *contexts.front(); }
  void stop_contexts() {
    work.clear();
    for (auto& context : contexts) context->stop();
  }

  struct Listener {
    tcp::acceptor acceptor;
    HttpHandler* handler;
    std::shared_ptr<asio::ssl::context> tls;
  };

  void accept(Listener& listener);
  void add(Connection* connection, std::weak_ptr<Connection> weak) {
    std::lock_guard lock(mutex);
    open[connection] = std::move(weak);
  }
  void remove(Connection* connection) {
    std::lock_guard lock(mutex);
    open.erase(connection);
  }
  void schedule_trim();
  void schedule_sweep();
  void begin_stop();
  void finish_stop(Clock::time_point deadline);

  const size_t io_threads;
  const HttpLimits limits;
  AddressCounts addresses;
  mutable std::mutex mutex;
  // Guarded by mutex: every open connection, for stop().
  std::map<Connection*, std::weak_ptr<Connection>> open;
  std::atomic<bool> stopping = false;
  // Requests between their head and the end of their answer, and those
  // finished since the memory was last trimmed; any I/O thread.
  std::atomic<long> in_flight = 0;
  std::atomic<long> finished_since_trim = 0;
  std::vector<std::thread> threads;

  std::atomic<size_t> next_connection = 0;

  std::vector<std::unique_ptr<asio::io_context>> contexts;

  std::vector<Guard> work;
  std::vector<std::unique_ptr<Listener>> listeners;
  asio::steady_timer trim_timer;
  asio::steady_timer sweep_timer;
  asio::signal_set signals;
};

namespace {

template <class Stream>
class Session : public Connection, public std::enable_shared_from_this<Session<Stream>> {
 public:
  static constexpr bool tls = !std::is_same_v<Stream, tcp::socket>;

  Session(HttpServer::Impl* server, HttpHandler& handler, Stream stream, std::string remote, std::string local,
          int local_port)
      : server_(server),
        handler_(handler),
        stream_(std::move(stream)),
        remote_(std::move(remote)),
        local_(std::move(local)),
        local_port_(local_port) {}

  ~Session() override {
    server_->remove(this);
    server_->addresses.remove(remote_);
  }

  // Starts the connection on its own context's thread.
  void begin() {
    asio::post(stream_.get_executor(), [self = this->shared_from_this()] { self->start(); });
  }

 private:
  void start() {
    server_->add(this, this->weak_from_this());
    if constexpr (tls) {
      set_deadline(Clock::now() + server_->limits.head_time);
      state_ = State::reading;
      stream_.async_handshake(asio::ssl::stream_base::server,
                              [self = this->shared_from_this()](beast::error_code error) {
                                if (error) return self->close();
                                self->read_request(true);
                              });
    } else {
      read_request(true);
    }
  }

 public:
  void expire() override {
    asio::post(stream_.get_executor(), [self = this->shared_from_this()] {
      if (self->past_deadline(Clock::now())) self->close();
    });
  }

  void shut_down() override {
    asio::post(stream_.get_executor(), [self = this->shared_from_this()] {
      self->stopping_ = true;
      if (self->state_ == State::reading) self->close();
    });
  }

 private:
  enum class State { reading, handling, writing, closed };

  tcp::socket& lowest() {
    if constexpr (tls) {
      return stream_.next_layer();
    } else {
      return stream_;
    }
  }

  void read_request(bool first) {
    if (stopping_) return close();
    state_ = State::reading;
    parser_.emplace();
    parser_->header_limit(static_cast<std::uint32_t>(server_->limits.max_header_bytes));
    parser_->body_limit(server_->limits.max_body_bytes);
    if (buffer_.size() == 0 && buffer_.capacity() > kept_buffer_bytes) buffer_.shrink_to_fit();
    if (first || buffer_.size() > 0) return read_head();
    // A kept connection: idle until the next request's first bytes, whose
    // head then has its own deadline.
    set_deadline(Clock::now() + server_->limits.idle_time);
    stream_.async_read_some(buffer_.prepare(idle_read_size),
                            [self = this->shared_from_this()](beast::error_code error, size_t got) {
                              if (error) return self->close();
                              self->buffer_.commit(got);
                              self->read_head();
                            });
  }

  void read_head() {
    started_ = Clock::now();
    // What is in the buffer already (the bytes the idle wait got, a
    // pipelined request) is parsed at once; most heads are complete there.
    if (buffer_.size() > 0) {
      beast::error_code error;
      size_t used = parser_->put(buffer_.data(), error);
      buffer_.consume(used);
      if (!error && parser_->is_header_done()) return on_head(error);
      if (error && error != http::error::need_more) return read_failed(error);
    }
    set_deadline(started_ + server_->limits.head_time);
    http::async_read_header(
        stream_, buffer_, *parser_,
        [self = this->shared_from_this()](beast::error_code error, size_t) { self->on_head(error); });
  }

  void on_head(beast::error_code error) {
    if (error) return read_failed(error);
    const auto& head = parser_->get();
    if (static_cast<size_t>(std::distance(head.begin(), head.end())) > server_->limits.max_header_fields) {
      return refuse(431);
    }
    if (parser_->is_done()) return on_request();
    set_deadline(started_ + server_->limits.request_time);
    auto read_body = [self = this->shared_from_this()] {
      http::async_read(self->stream_, self->buffer_, *self->parser_, [self](beast::error_code failure, size_t) {
        if (failure) return self->read_failed(failure);
        self->on_request();
      });
    };
    if (beast::iequals(head[http::field::expect], "100-continue")) {
      static const std::string go_on = "HTTP/1.1 100 Continue\r\n\r\n";
      asio::async_write(stream_, asio::buffer(go_on),
                        [self = this->shared_from_this(), read_body](beast::error_code failure, size_t) {
                          if (failure) return self->close();
                          read_body();
                        });
      return;
    }
    read_body();
  }

  void read_failed(beast::error_code error) {
    if (error == http::error::header_limit || error == http::error::buffer_overflow) return refuse(431);
    if (error == http::error::body_limit) return refuse(413);
    if (error.category() == http::make_error_code(http::error::bad_target).category() &&
        error != http::error::end_of_stream && error != http::error::partial_message) {
      return refuse(400);
    }
    close();
  }

  // What is known of the request: everything once it is complete, its
  // head for a refusal.
  HttpRequest request_of(bool take_body) {
    HttpRequest request;
    const auto& head = parser_->get();
    request.method = std::string(view(head.method_string()));
    request.target = std::string(view(head.target()));
    std::string_view target = view(head.target());
    size_t question = target.find('?');
    request.path = percent_decode(target.substr(0, question), false).value_or("");
    if (question != std::string_view::npos) request.query = std::string(target.substr(question + 1));
    for (const auto& field : head)
      request.headers.add(std::string(view(field.name_string())), std::string(view(field.value())));
    if (take_body) request.body = std::move(parser_->get().body());
    request.remote_address = remote_;
    request.local_address = local_;
    request.local_port = local_port_;
    request.https = tls;
    return request;
  }

  void refuse(int status) {
    // A head that broke a limit is complete up to there: its path still
    // says whether the answer is JSON or a page.
    HttpRequest request = parser_ && !parser_->get().target().empty() ? request_of(false) : HttpRequest{};
    head_only_ = request.method == "HEAD";
    close_after_ = true;
    linger_ = true;
    ++server_->in_flight;
    send(handler_.refuse(request, status));
  }

  void on_request() {
    const auto& head = parser_->get();
    keep_alive_ = head.keep_alive();
    head_only_ = head.method() == http::verb::head;
    std::string_view target = view(head.target());
    if (!target.starts_with('/') || !percent_decode(target.substr(0, target.find('?')), false)) return refuse(400);
    HttpRequest request = request_of(true);
    parser_.reset();
    state_ = State::handling;
    set_deadline(Clock::time_point::max());
    ++server_->in_flight;
    auto respond = [self = this->shared_from_this(),
                    answered = std::make_shared<std::atomic<bool>>(false)](HttpResponse response) {
      if (answered->exchange(true)) return;
      // At once when the handler answers on the connection's own strand
      // (the web app's files); queued there from any other thread.
      asio::dispatch(self->stream_.get_executor(),
                     [self, response = std::move(response)]() mutable { self->send(std::move(response)); });
    };
    try {
      handler_.handle(std::move(request), respond);
    } catch (...) {
      HttpRequest known;
      respond(handler_.refuse(known, 500));
    }
  }

  void send(HttpResponse response) {
    state_ = State::writing;
    if (stopping_ || !keep_alive_) close_after_ = true;
    const int status = response.status;
    const bool no_body = status == 204 || status == 304 || (status >= 100 && status < 200);
    const bool chunked = static_cast<bool>(response.pieces) && !no_body && !head_only_;
    head_.clear();
    head_.reserve(512);
    head_.append("HTTP/1.1 ").append(std::to_string(status)).append(" ").append(status_reason(status)).append("\r\n");
    for (const auto& [name, value] : response.headers.fields()) {
      if (!clean_header_text(name) || !clean_header_text(value)) continue;
      if (beast::iequals(name, "Content-Length") || beast::iequals(name, "Transfer-Encoding") ||
          beast::iequals(name, "Connection")) {
        continue;
      }
      head_.append(name).append(": ").append(value).append("\r\n");
    }
    if (tls && !response.headers.has("Strict-Transport-Security")) {
      head_ += "Strict-Transport-Security: max-age=31536000\r\n";
    }
    if (chunked) {
      head_ += "Transfer-Encoding: chunked\r\n";
    } else if (!no_body) {
      const size_t length = response.pieces        ? 0
                            : response.shared_body ? response.shared_body->size()
                                                   : response.body.size();
      head_ += "Content-Length: " + std::to_string(length) + "\r\n";
    }
    if (close_after_) head_ += "Connection: close\r\n";
    head_ += "\r\n";
    const bool empty = no_body || head_only_ || response.pieces;
    shared_ = empty ? nullptr : std::move(response.shared_body);
    body_ = empty || shared_ ? std::string() : std::move(response.body);
    const std::string_view body = shared_ ? std::string_view(*shared_) : std::string_view(body_);
    sent_bytes_ = head_.size() + body.size();
    pieces_ = chunked ? std::move(response.pieces) : nullptr;
    set_deadline(Clock::now() + server_->limits.write_time);
    std::array<asio::const_buffer, 2> buffers{asio::buffer(head_), asio::buffer(body.data(), body.size())};
    asio::async_write(stream_, buffers, [self = this->shared_from_this()](beast::error_code error, size_t) {
      if (error) return self->answer_failed();
      if (self->pieces_) return self->next_piece();
      self->answered();
    });
  }

  void next_piece() {
    auto self = this->shared_from_this();
    pieces_([self](std::optional<std::string> piece) {
      asio::post(self->stream_.get_executor(), [self, piece = std::move(piece)]() mutable {
        if (!piece) return self->answer_failed();
        self->head_.clear();
        self->body_ = std::move(*piece);
        if (self->body_.empty()) {
          self->head_ = "0\r\n\r\n";
        } else {
          char size[24];
          std::snprintf(size, sizeof size, "%zx\r\n", self->body_.size());
          self->head_ = size;
          self->body_ += "\r\n";
        }
        const bool last = self->body_.empty();
        self->sent_bytes_ += self->head_.size() + self->body_.size();
        self->set_deadline(Clock::now() + self->server_->limits.write_time);
        std::array<asio::const_buffer, 2> buffers{asio::buffer(self->head_), asio::buffer(self->body_)};
        asio::async_write(self->stream_, buffers, [self, last](beast::error_code error, size_t) {
          if (error) return self->answer_failed();
          if (last) return self->answered();
          self->next_piece();
        });
      });
    });
  }

  void finish_answer() {
    pieces_ = nullptr;
    shared_ = nullptr;
    body_ = std::string();
    head_ = std::string();
    --server_->in_flight;
    ++server_->finished_since_trim;
    if (sent_bytes_ >= server_->limits.trim_after_bytes) malloc_trim(0);
  }

  void answer_failed() {
    finish_answer();
    close();
  }

  void answered() {
    finish_answer();
    if (!close_after_) return read_request(false);
    if (linger_) return linger();
    close();
  }

  void linger() {
    beast::error_code ignored;
    state_ = State::closed;
    lowest().shutdown(tcp::socket::shutdown_send, ignored);
    set_deadline(Clock::now() + linger_time);
    drain();
  }

  void drain() {
    buffer_.clear();
    stream_.async_read_some(buffer_.prepare(16 * 1024),
                            [self = this->shared_from_this()](beast::error_code error, size_t got) {
                              self->lingered_ += got;
                              if (error || self->lingered_ >= linger_bytes) return self->close();
                              self->drain();
                            });
  }

  void close() {
    state_ = State::closed;
    beast::error_code ignored;
    lowest().shutdown(tcp::socket::shutdown_both, ignored);
    lowest().close(ignored);
  }

  // The server outlives its connections (its context owns their handlers).
  HttpServer::Impl* server_;
  HttpHandler& handler_;
  Stream stream_;
  const std::string remote_;
  const std::string local_;
  const int local_port_;
  // Everything below is touched only on the connection's strand.
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  State state_ = State::reading;
  Clock::time_point started_;
  bool keep_alive_ = true;
  bool head_only_ = false;
  bool close_after_ = false;
  bool linger_ = false;
  bool stopping_ = false;
  std::string head_;
  std::string body_;
  std::shared_ptr<const std::string> shared_;
  HttpBodySource pieces_;
  size_t sent_bytes_ = 0;
  size_t lingered_ = 0;
};

}  // namespace

void HttpServer::Impl::accept(Listener& listener) {
  listener.acceptor.async_accept(next_context(), [self = this, &listener](beast::error_code error, tcp::socket socket) {
    if (error == asio::error::operation_aborted || self->stopping) return;
    if (!error) {
      beast::error_code ignored;
      auto remote = socket.remote_endpoint(ignored);
      auto local = socket.local_endpoint(ignored);
      std::string address = remote.address().to_string(ignored);
      if (ignored || !self->addresses.try_add(address)) {
        socket.close(ignored);
      } else {
        socket.set_option(tcp::no_delay(true), ignored);
        std::string local_address = local.address().to_string(ignored);
        if (listener.tls) {
          auto session = std::make_shared<Session<asio::ssl::stream<tcp::socket>>>(
              self, *listener.handler, asio::ssl::stream<tcp::socket>(std::move(socket), *listener.tls), address,
              local_address, local.port());
          session->begin();
        } else {
          auto session = std::make_shared<Session<tcp::socket>>(self, *listener.handler, std::move(socket), address,
                                                                local_address, local.port());
          session->begin();
        }
      }
    }
    if (!error) return self->accept(listener);
    // Out of descriptors, say: the next try a moment later, so that the
    // loop does not spin while the connections that hold them go.
    auto pause = std::make_shared<asio::steady_timer>(self->main_context(), accept_pause);
    pause->async_wait([self, pause, &listener](beast::error_code failure) {
      if (!failure && !self->stopping) self->accept(listener);
    });
  });
}

void HttpServer::Impl::schedule_trim() {
  trim_timer.expires_after(limits.trim_idle_time);
  trim_timer.async_wait([self = this](beast::error_code error) {
    if (error || self->stopping) return;
    if (self->in_flight == 0 && self->finished_since_trim.exchange(0) > 0) malloc_trim(0);
    self->schedule_trim();
  });
}

void HttpServer::Impl::schedule_sweep() {
  sweep_timer.expires_after(sweep_period);
  sweep_timer.async_wait([self = this](beast::error_code error) {
    if (error) return;
    const auto now = Clock::now();
    std::vector<std::shared_ptr<Connection>> late;
    {
      std::lock_guard lock(self->mutex);
      for (auto& [raw, weak] : self->open) {
        if (raw->past_deadline(now)) {
          if (auto connection = weak.lock()) late.push_back(std::move(connection));
        }
      }
    }
    for (auto& connection : late) connection->expire();
    self->schedule_sweep();
  });
}

void HttpServer::Impl::begin_stop() {
  if (stopping.exchange(true)) return;
  asio::post(main_context(), [self = this] {
    beast::error_code ignored;
    for (auto& listener : self->listeners) listener->acceptor.close(ignored);
    self->trim_timer.cancel();
    self->sweep_timer.cancel();
    self->signals.cancel();
    for (auto& listener : self->listeners) listener->handler->stopping();
    std::vector<std::shared_ptr<Connection>> connections;
    {
      std::lock_guard lock(self->mutex);
      for (auto& [raw, weak] : self->open) {
        if (auto connection = weak.lock()) connections.push_back(std::move(connection));
      }
    }
    for (auto& connection : connections) connection->shut_down();
    self->finish_stop(Clock::now() + stop_grace);
  });
}

void HttpServer::Impl::finish_stop(Clock::time_point deadline) {
  bool idle = false;
  {
    std::lock_guard lock(mutex);
    idle = open.empty();
  }
  if (idle || Clock::now() >= deadline) {
    stop_contexts();
    return;
  }
  auto timer = std::make_shared<asio::steady_timer>(main_context(), std::chrono::milliseconds(20));
  timer->async_wait([self = this, timer, deadline](beast::error_code) { self->finish_stop(deadline); });
}

HttpServer::HttpServer(size_t io_threads, HttpLimits limits) : impl_(std::make_unique<Impl>(io_threads, limits)) {}

HttpServer::~HttpServer() {
  stop();
  join();
}

int HttpServer::listen(const std::string& host, int port, HttpHandler& handler, const TlsFiles* tls) {
  std::shared_ptr<asio::ssl::context> context;
  if (tls) {
    context = std::make_shared<asio::ssl::context>(asio::ssl::context::tls_server);
    context->set_options(asio::ssl::context::default_workarounds | asio::ssl::context::no_sslv2 |
                         asio::ssl::context::no_sslv3 | asio::ssl::context::no_tlsv1 | asio::ssl::context::no_tlsv1_1 |
                         asio::ssl::context::single_dh_use);
    SSL_CTX_set_min_proto_version(context->native_handle(), TLS1_2_VERSION);
    beast::error_code error;
    context->use_certificate_chain_file(tls->cert, error);
    if (!error) context->use_private_key_file(tls->key, asio::ssl::context::pem, error);
    if (error) throw TlsSetupError(error.message());
  }
  beast::error_code error;
  auto address = asio::ip::make_address(host, error);
  if (error) throw std::runtime_error("no IP address: " + host);
  tcp::endpoint endpoint(address, static_cast<unsigned short>(port));
  auto listener =
      std::make_unique<Impl::Listener>(Impl::Listener{tcp::acceptor(impl_->main_context()), &handler, context});
  auto& acceptor = listener->acceptor;
  acceptor.open(endpoint.protocol(), error);
  // SO_REUSEADDR only (a restart while old connections linger in
  // TIME_WAIT); never SO_REUSEPORT, so a second server on a port that one
  // already listens on fails here rather than taking half the devices.
  if (!error) acceptor.set_option(tcp::acceptor::reuse_address(true), error);
  if (!error && address.is_v6()) acceptor.set_option(asio::ip::v6_only(true), error);
  if (!error) acceptor.bind(endpoint, error);
  if (error == asio::error::address_in_use) throw AddressInUse(error.message());
  if (!error) acceptor.listen(asio::socket_base::max_listen_connections, error);
  if (error == asio::error::address_in_use) throw AddressInUse(error.message());
  if (error) throw std::runtime_error(error.message());
  int bound = acceptor.local_endpoint().port();
  impl_->listeners.push_back(std::move(listener));
  impl_->accept(*impl_->listeners.back());
  return bound;
}

void HttpServer::stop_on_signals() {
  impl_->signals.add(SIGINT);
  impl_->signals.add(SIGTERM);
  impl_->signals.async_wait([impl = impl_.get()](beast::error_code error, int) {
    if (!error) impl->begin_stop();
  });
}

void HttpServer::start() {
  impl_->schedule_trim();
  impl_->schedule_sweep();
  for (size_t i = 0; i < impl_->io_threads; ++i) {
    impl_->threads.emplace_back([context = impl_->contexts[i].get()] { context->run(); });
  }
}

void HttpServer::run() {
  start();
  join();
}

void HttpServer::join() {
  for (auto& thread : impl_->threads) {
    if (thread.joinable() && thread.get_id() != std::this_thread::get_id()) thread.join();
  }
  impl_->threads.clear();
}

void HttpServer::stop() {
  if (impl_->threads.empty() && !impl_->stopping) {
    // Never started: nothing to wait for.
    impl_->stopping = true;
    impl_->stop_contexts();
    return;
  }
  impl_->begin_stop();
}

size_t HttpServer::connections() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->open.size();
}

RedirectToHttps::RedirectToHttps(int https_port, std::string public_url, std::string fallback_host)
    : https_port_(https_port), public_url_(std::move(public_url)), fallback_host_(std::move(fallback_host)) {}

void RedirectToHttps::handle(HttpRequest request, HttpRespond respond) {
  std::string origin;
  if (public_url_.starts_with("https://")) {
    origin = public_url_.substr(0, public_url_.find('/', 8));
  } else {
    std::string host = request.header("Host");
    bool plausible = !host.empty() && host.size() <= 255 &&
                     host.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789.-:[]") ==
                         std::string::npos;
    if (!plausible) host = fallback_host_;
    // The port the browser used is the plain one; the name stays.
    size_t bracket = host.rfind(']');
    size_t colon = host.rfind(':');
    if (colon != std::string::npos && (bracket == std::string::npos || colon > bracket)) host.resize(colon);
    origin = "https://" + host + (https_port_ == 443 ? "" : ":" + std::to_string(https_port_));
  }
  HttpResponse response;
  response.status = 308;
  response.headers.set("Location", origin + (request.target.starts_with('/') ? request.target : "/"));
  response.headers.set("Cache-Control", "no-store");
  respond(std::move(response));
}

}  // namespace drills::classroom
