#include "host/browser/browser_host.h"

#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <cerrno>
#include <chrono>
#include <deque>
#include <fstream>
#include <iostream>
#include <iterator>
#include <mutex>
#include <thread>
#include <vector>

#include "host/common/web_root.h"

namespace quorel::host {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace net = boost::asio;
using tcp = net::ip::tcp;

// One page's bridge socket. Answers go back to the page that asked; a page that
// has gone (reloaded, closed) drops the answers meant for it.
//
// Flow: what waits for a page is counted in bytes. A page whose answers pile up
// is slowed down by not reading its socket (its calls wait in its own send
// buffer) until they drain; only a page that lets too much wait is closed.
class BridgeSession : public std::enable_shared_from_this<BridgeSession> {
 public:
  BridgeSession(BrowserHost& host, tcp::socket socket) : host_(host), ws_(std::move(socket)) {}
  ~BridgeSession() { host_.closed(this); }
  BridgeSession(const BridgeSession&) = delete;
  BridgeSession& operator=(const BridgeSession&) = delete;

  void accept(http::request<http::string_body> request) {
    ws_.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
    ws_.read_message_max(host_.limits().maxMessageBytes);
    ws_.set_option(websocket::stream_base::decorator([](websocket::response_type& response) {
      response.set(http::field::server, "quorel-host");
    }));
    host_.opened(this);
    ws_.async_accept(request, [self = shared_from_this()](beast::error_code ec) {
      if (ec) return self->close();
      self->host_.welcome(self.get());
      self->accepting_ = true;
      self->read();
    });
  }

  // Network thread.
  void queue(std::shared_ptr<const std::string> text) {
    if (closed_) return;
    if (outbox_bytes_ + text->size() > host_.limits().maxQueuedBytes) {
      // The page has stopped reading; it gets nothing more rather than the
      // host's memory.
      beast::get_lowest_layer(ws_).close();
      return;
    }
    outbox_bytes_ += text->size();
    outbox_.push_back(std::move(text));
    if (!writing_) write();
  }

 private:
  // Answers come from the call thread one by one; they cross to the network
  // thread in batches, one wake-up for all that arrived meanwhile.
  struct Answers {
    std::mutex mutex;
    std::vector<std::shared_ptr<const std::string>> waiting;
  };

  void read() {
    reading_ = true;
    ws_.async_read(buffer_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
      self->reading_ = false;
      if (ec) return self->close();
      self->received();
    });
  }

  // Reads the next call unless the page should wait for its answers first.
  void readIfRoom() {
    if (closed_ || reading_ || !accepting_) return;
    const auto& limits = host_.limits();
    if (outbox_bytes_ >= limits.pauseReadingBytes || in_flight_ >= limits.maxCallsInFlight) return;
    read();
  }

  void received() {
    // The call keeps the session: while its socket is not read, nothing else
    // may. A session closed meanwhile drops the answer.
    auto& io = host_.io();
    auto reply = [self = shared_from_this(), &io](std::string answer) {
      auto& answers = self->answers_;
      bool first = false;
      {
        std::lock_guard lock(answers.mutex);
        first = answers.waiting.empty();
        answers.waiting.push_back(std::make_shared<const std::string>(std::move(answer)));
      }
      if (!first) return;  // a batch is already on its way
      net::post(io, [self] { self->deliverAnswers(); });
    };
    ++in_flight_;
    if (!ws_.got_text()) {
      reply(PageChannel::encode(bridge::Json{
          {"id", nullptr},
          {"error", {{"code", "MALFORMED_MESSAGE"}, {"message", "a call is one JSON text"}}}}));
    } else {
      const auto data = buffer_.data();
      host_.channel().receive(std::string_view(static_cast<const char*>(data.data()), data.size()),
                              reply);
    }
    buffer_.consume(buffer_.size());
    readIfRoom();
  }

  void deliverAnswers() {
    std::vector<std::shared_ptr<const std::string>> batch;
    {
      std::lock_guard lock(answers_.mutex);
      batch.swap(answers_.waiting);
    }
    in_flight_ -= std::min(in_flight_, batch.size());
    for (auto& text : batch) queue(std::move(text));
    readIfRoom();
  }

  void write() {
    writing_ = true;
    ws_.text(true);
    ws_.async_write(net::buffer(*outbox_.front()),
                    [self = shared_from_this()](beast::error_code ec, std::size_t) {
                      self->writing_ = false;
                      if (ec) return self->close();
                      self->outbox_bytes_ -= self->outbox_.front()->size();
                      self->outbox_.pop_front();
                      if (self->closed_) return;
                      if (!self->outbox_.empty()) self->write();
                      self->readIfRoom();
                    });
  }

  void close() {
    if (closed_) return;
    // A write in flight still reads its buffer from the outbox: leave it.
    closed_ = true;
    host_.closed(this);
  }

  BrowserHost& host_;
  // The plain socket: the websocket's own timeouts (set in accept) are the
  // ones it needs, and tcp_stream's would cost a timer on every operation.
  websocket::stream<tcp::socket> ws_;
  beast::flat_buffer buffer_;
  std::deque<std::shared_ptr<const std::string>> outbox_;
  std::size_t outbox_bytes_ = 0;
  std::size_t in_flight_ = 0;  // calls read whose answers have not reached the outbox
  Answers answers_;            // filled on the call thread
  bool reading_ = false;
  bool writing_ = false;
  bool accepting_ = false;  // the handshake is done: calls may be read
  bool closed_ = false;
};

namespace {

// Plain HTTP: the web root, and the door to the bridge's socket.
class HttpSession : public std::enable_shared_from_this<HttpSession> {
 public:
  HttpSession(BrowserHost& host, tcp::socket socket) : host_(host), stream_(std::move(socket)) {}

  void run() { read(); }

 private:
  void read() {
    parser_.emplace();
    parser_->header_limit(16 * 1024);
    parser_->body_limit(16 * 1024);
    stream_.expires_after(std::chrono::seconds(30));
    http::async_read(stream_, buffer_, *parser_,
                     [self = shared_from_this()](beast::error_code ec, std::size_t) {
                       if (ec) return self->shut();
                       self->handle(self->parser_->release());
                     });
  }

  void handle(http::request<http::string_body> request) {
    const auto host = request[http::field::host];
    const std::string_view hostText(host.data(), host.size());
    if (websocket::is_upgrade(request)) {
      std::optional<std::string_view> origin;
      if (auto it = request.find(http::field::origin); it != request.end()) {
        origin = std::string_view(it->value().data(), it->value().size());
      }
      const auto target = request.target();
      auto refused = host_.guard().checkUpgrade(hostText, origin,
                                                std::string_view(target.data(), target.size()));
      if (!refused && !host_.sessionAvailable()) refused = "too many open pages";
      if (refused) return respond(forbidden(request, *refused), false);
      stream_.expires_never();
      std::make_shared<BridgeSession>(host_, stream_.release_socket())->accept(std::move(request));
      return;
    }
    if (auto refused = host_.guard().checkHost(hostText)) {
      return respond(forbidden(request, *refused), false);
    }
    if (request.method() != http::verb::get && request.method() != http::verb::head) {
      return respond(plain(request, http::status::method_not_allowed, "GET only\n"),
                     request.keep_alive());
    }
    const auto target = request.target();
    const std::string_view targetText(target.data(), target.size());
    std::optional<std::filesystem::path> file;
    bool offered = false;
    std::string body;
    if (targetText.starts_with(FileOffers::kPrefix)) {
      // Only under a link the native side made, never a path the page names,
      // and only the bytes that were offered.
      offered = true;
      if (host_.offers()) {
        if (auto served = host_.offers()->read(targetText)) {
          file = std::move(served->file);
          body = std::move(served->bytes);
        }
      }
    } else {
      file = resolveWebFile(host_.webRoot(), targetText);
      if (file) {
        std::ifstream in(*file, std::ios::binary);
        body.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        if (in.bad()) file.reset();
      }
    }
    if (!file) {
      return respond(plain(request, http::status::not_found, "not found\n"), request.keep_alive());
    }
    http::response<http::string_body> response{http::status::ok, request.version()};
    response.set(http::field::content_type, contentTypeFor(*file));
    secure(response);
    if (offered) response.set(http::field::content_disposition, "attachment");
    response.keep_alive(request.keep_alive());
    if (request.method() == http::verb::head) {
      response.content_length(body.size());
    } else {
      response.body() = std::move(body);
      response.prepare_payload();
    }
    respond(std::move(response), request.keep_alive());
  }

  void secure(http::response<http::string_body>& response) const {
    response.set(http::field::server, "quorel-host");
    response.set("Content-Security-Policy", host_.csp());
    response.set("X-Content-Type-Options", "nosniff");
    response.set("Referrer-Policy", "no-referrer");
    response.set(http::field::cache_control, "no-store");
  }

  http::response<http::string_body> plain(const http::request<http::string_body>& request,
                                          http::status status, std::string text) const {
    http::response<http::string_body> response{status, request.version()};
    response.set(http::field::content_type, "text/plain; charset=utf-8");
    secure(response);
    response.body() = std::move(text);
    response.prepare_payload();
    return response;
  }

  // The reason stays in the host's log; the client learns only that it is refused.
  // The log names the path alone: the query of a refused upgrade may hold the
  // launch's token, right or wrong, and so may a fragment (`#token=`, as in the
  // address the host prints) that a client sent along; a log is read by more
  // eyes than the URL.
  http::response<http::string_body> forbidden(const http::request<http::string_body>& request,
                                              const std::string& reason) const {
    const auto target = request.target();
    const std::string_view path(target.data(), target.size());
    std::cerr << "quorel-host: refused " << path.substr(0, path.find_first_of("?#")) << ": "
              << reason << '\n';
    auto response = plain(request, http::status::forbidden, "forbidden\n");
    response.keep_alive(false);
    return response;
  }

  void respond(http::response<http::string_body> response, bool keepAlive) {
    auto shared = std::make_shared<http::response<http::string_body>>(std::move(response));
    http::async_write(
        stream_, *shared,
        [self = shared_from_this(), shared, keepAlive](beast::error_code ec, std::size_t) {
          if (ec || !keepAlive) return self->shut();
          self->read();
        });
  }

  void shut() {
    beast::error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
  }

  BrowserHost& host_;
  beast::tcp_stream stream_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
};

}  // namespace

BrowserHost::BrowserHost(PageChannel& channel, std::filesystem::path webRoot, unsigned short port,
                         std::string token, Limits limits)
    : channel_(channel), web_root_(std::move(webRoot)), limits_(limits), acceptor_(io_) {
  const tcp::endpoint endpoint(net::ip::make_address("127.0.0.1"), port);
  acceptor_.open(endpoint.protocol());
  acceptor_.set_option(net::socket_base::reuse_address(true));
  acceptor_.bind(endpoint);
  acceptor_.listen(net::socket_base::max_listen_connections);
  guard_ = std::make_unique<LocalGuard>(acceptor_.local_endpoint().port(), std::move(token));
  accept();
}

BrowserHost::~BrowserHost() = default;

std::string BrowserHost::csp() const {
  const std::string port = std::to_string(guard_->port());
  // 'self': the page asks the host over HTTP whether it is up, to tell a
  // refused token from a host that is gone.
  return contentSecurityPolicy("ws://127.0.0.1:" + port + " ws://localhost:" + port + " 'self'");
}

namespace {

// Failures of accept that last until something else lets go of a descriptor or
// of memory: tried again at once, they would fail at once, forever.
bool lastsAWhile(const beast::error_code& ec) {
  return ec == net::error::no_descriptors || ec == net::error::no_buffer_space ||
         ec == net::error::no_memory || ec.value() == ENFILE;
}

constexpr auto kAcceptRest = std::chrono::milliseconds(100);

// How long the network thread looks for more work before it sleeps: longer
// than a page takes to send its next call once an answer is in.
constexpr auto kLookForWork = std::chrono::microseconds(300);

}  // namespace

void BrowserHost::accept() {
  // One thread runs io_: the sockets need no strand of their own.
  acceptor_.async_accept([this](beast::error_code ec, tcp::socket socket) {
    if (!ec) {
      // Small messages one after another: each must leave at once, not wait
      // for the answer to the one before.
      beast::error_code ignored;
      socket.set_option(tcp::no_delay(true), ignored);
      std::make_shared<HttpSession>(*this, std::move(socket))->run();
    }
    if (!acceptor_.is_open()) return;
    if (ec && lastsAWhile(ec)) {
      accept_rest_.expires_after(kAcceptRest);
      accept_rest_.async_wait([this](beast::error_code waited) {
        if (!waited && acceptor_.is_open()) accept();
      });
      return;
    }
    accept();
  });
}

void BrowserHost::run() {
  // A page's calls come in bursts, each sent as the last one's answer
  // arrives: for a moment after each piece of work the thread looks for the
  // next itself instead of sleeping, which spares the wake-ups (the call's
  // and its answer's) that on a busy machine cost more than the call.
  auto busyUntil = std::chrono::steady_clock::now();
  while (!io_.stopped()) {
    if (io_.poll_one() > 0) {
      busyUntil = std::chrono::steady_clock::now() + kLookForWork;
    } else if (std::chrono::steady_clock::now() < busyUntil) {
      std::this_thread::yield();
    } else if (io_.run_one() > 0) {
      busyUntil = std::chrono::steady_clock::now() + kLookForWork;
    }
  }
}

void BrowserHost::stop() {
  net::post(io_, [this] {
    beast::error_code ignored;
    acceptor_.close(ignored);
    accept_rest_.cancel();
    io_.stop();
  });
}

void BrowserHost::send(const bridge::Json& message) {
  auto text = std::make_shared<const std::string>(PageChannel::encode(message));
  net::post(io_, [this, text] {
    if (!had_page_) {
      if (early_events_.size() < 256) early_events_.push_back(text);
      return;
    }
    for (auto* session : sessions_) session->queue(text);
  });
}

void BrowserHost::welcome(BridgeSession* session) {
  if (had_page_) return;
  had_page_ = true;
  for (auto& text : early_events_) session->queue(text);
  early_events_.clear();
}

}  // namespace quorel::host
