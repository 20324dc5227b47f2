#include "app/shell/origin_server.h"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>

#include <sys/socket.h>

#include <array>
#include <cerrno>
#include <system_error>
#include <atomic>
#include <future>
#include <limits>
#include <map>
#include <new>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "app/shell/origin_guard.h"
#include "app/shell/origin_head.h"
#include "platform/thread.h"

namespace zuvod::shell {
namespace {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;
using boost::system::error_code;
using Clock = std::chrono::steady_clock;

// A connection with nothing of a request yet may sit this long: long enough
// that a page calling every few seconds keeps its connections (a call on a
// new one costs more), short enough that idle ones soon go.
constexpr auto kKeepAlive = std::chrono::seconds(5);
// A request's head must be in within this time of its connection opening
// or of its previous answer, however slowly it trickles in; a little longer
// than the kept-alive wait, which it would otherwise cut short.
constexpr auto kRequestDeadline = std::chrono::seconds(6);
// The longest silence while a body is read.
constexpr auto kReadSilence = std::chrono::seconds(2);
// How long a client may go on sending after a closing answer, so that it
// can read the answer, and how much of that is read and dropped (a client
// sending on and on is then held back by the sockets' buffers).
constexpr auto kLinger = std::chrono::milliseconds(500);
constexpr std::size_t kLingerBytes = 256 << 10;
// How long a chunk of a stream may wait for its client to read.
constexpr auto kChunkWait = std::chrono::seconds(5);
// Requests one connection carries before it ends: a page makes many, and
// each new connection costs the call on it dearly.
constexpr std::size_t kRequestsPerConnection = 1000;
// When a few hundred clients connect at once, the kernel drops those past
// the backlog, and a page's call on one of them waits out its retries.
constexpr int kBacklog = 1024;
// How long a stop waits for the answers still going out.
constexpr auto kFinishWait = std::chrono::seconds(5);
constexpr auto kAcceptRetry = std::chrono::milliseconds(50);
// Connections owing their first request ended at once when the descriptors
// run out.
constexpr std::size_t kShedAtOnce = 32;
constexpr std::size_t kReadBytes = 64 << 10;

enum class Phase { head, body, working, writing, streaming, lingering, closed };

class Server;

class Connection final : public Exchange, public std::enable_shared_from_this<Connection> {
 public:
  Connection(Server& server, tcp::socket socket, std::uint64_t id)
      : server_(server), socket_(std::move(socket)), timer_(socket_.get_executor()), id_(id) {}

  void start() { begin_request(); }

  Phase phase() const { return phase_; }
  // Owes its first request still: it has shown nothing. (A connection
  // answered without the key ends after that answer, so one that owes a
  // later request is the page's.)
  bool unproven() const { return phase_ == Phase::head && requests_ == 0; }
  bool limited() const { return limited_; }

  const Request& request() const override { return request_; }

  void read_body(std::size_t cap, std::function<void(origin_body::Body)> done) override {
    post([cap, done = std::move(done)](Connection& c) mutable { c.start_body(cap, std::move(done)); });
  }

  void on_delivered(std::function<void(bool)> done) override {
    post([done = std::move(done)](Connection& c) mutable {
      if (c.phase_ == Phase::closed) return done(false);
      c.delivered_ = std::move(done);
    });
  }

  void limit_answer(Clock::duration longest) override {
    post([longest](Connection& c) {
      c.limited_ = true;
      c.arm(longest);
    });
  }

  void answer(origin_answers::Response response) override {
    post([response = std::move(response)](Connection& c) mutable { c.write_answer(std::move(response)); });
  }

  bool send_chunk(const std::string& text) override;

  void end_stream() override {
    post([](Connection& c) {
      if (c.phase_ != Phase::streaming) return;
      c.phase_ = Phase::writing;
      asio::async_write(c.socket_, asio::buffer(origin_answers::kLastChunk),
                        [self = c.shared_from_this()](error_code ec, std::size_t) {
                          if (ec) return self->close();
                          self->linger();
                        });
    });
  }

  void end_unanswered() override {
    post([](Connection& c) { c.close(); });
  }

  // Ends the connection at once; what is owed to it is settled as undelivered.
  void close();

 private:
  template <class Step>
  void post(Step step) {
    asio::post(socket_.get_executor(), [self = shared_from_this(), step = std::move(step)]() mutable { step(*self); });
  }

  // The one timer of the connection: what it ends depends on the phase.
  void arm(Clock::duration after) {
    const auto generation = ++timer_generation_;
    timer_.expires_after(after);
    timer_.async_wait([self = shared_from_this(), generation](error_code ec) {
      if (ec || generation != self->timer_generation_) return;
      if (self->phase_ == Phase::lingering) return self->reset();
      self->close();
    });
  }
  void disarm() {
    ++timer_generation_;
    timer_.cancel();
  }

  void begin_request();
  void await_head();
  // Whether the head's bytes so far decided the request's fate.
  bool take_head();
  void parse_head();
  void refuse_head(int status);

  void start_body(std::size_t cap, std::function<void(origin_body::Body)> done);
  void feed_body();
  void await_body();
  void finish_body(origin_body::Outcome outcome);

  void write_answer(origin_answers::Response response);
  void written(error_code ec);
  void settle(bool delivered) {
    if (auto done = std::exchange(delivered_, nullptr)) done(delivered);
  }

  // The chunk waiting in chunk_out_, or a failure when the stream is gone.
  void write_chunk() {
    auto sent = std::exchange(chunk_sent_, nullptr);
    if (!sent) return;
    if (phase_ != Phase::streaming) return sent->set_value(false);
    asio::async_write(socket_, asio::buffer(chunk_out_), [self = shared_from_this(), sent](error_code ec, std::size_t) {
      sent->set_value(!ec);
      if (ec) self->close();
    });
  }

  void linger();
  void drain();
  void reset();

  // What has come on the socket (perhaps nothing yet), appended to in_;
  // false when the connection ended.
  bool read_available();

  Server& server_;
  tcp::socket socket_;
  asio::steady_timer timer_;
  std::uint64_t timer_generation_ = 0;
  const std::uint64_t id_;
  Phase phase_ = Phase::head;
  std::size_t dropped_ = 0;  // while lingering
  std::string in_;  // read and not yet taken: the rest of a head, a body, the next request
  HeadScan head_;
  Clock::time_point owing_since_;
  Request request_;
  std::size_t requests_ = 0;
  std::unique_ptr<http::request_parser<http::empty_body>> head_parser_;
  std::unique_ptr<http::request_parser<http::string_body>> body_parser_;
  std::function<void(origin_body::Body)> body_done_;
  bool body_pending_ = false;  // a body follows that was never read
  bool limited_ = false;
  bool keep_ = false;
  origin_answers::Response response_;
  std::string head_out_;
  std::string chunk_out_;
  std::shared_ptr<std::promise<bool>> chunk_sent_;
  std::function<void(bool)> delivered_;
};

class Server final : public OriginServer {
 public:
  Server() : acceptor_(io_), accept_retry_(io_), work_(asio::make_work_guard(io_)) {}
  ~Server() override { finish(); }

  Status bind(int port) {
    error_code ec;
    const tcp::endpoint at(asio::ip::make_address_v4(std::string(origin_guard::kLoopback)),
                           static_cast<unsigned short>(port));
    // Our own descriptors close on exec: a child we start (the keychain
    // helper, the keep-awake hold) must not keep the port listening after
    // us, nor the program an installed update runs in, which binds it again.
    const int listening = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (listening < 0) return err(std::system_category().message(errno));
    acceptor_.assign(at.protocol(), listening, ec);
    // Only SO_REUSEADDR: SO_REUSEPORT would let a second instance bind our
    // port beside us and take half of the page's requests.
    if (!ec) acceptor_.set_option(tcp::acceptor::reuse_address(true), ec);
    if (!ec) acceptor_.bind(at, ec);
    if (!ec) acceptor_.listen(kBacklog, ec);
    if (ec) {
      acceptor_.close(ec);
      return err(ec.message());
    }
    port_ = acceptor_.local_endpoint(ec).port();
    return {};
  }

  int port() const override { return port_; }

  Status serve(Handler handler) override {
    handler_ = std::move(handler);
    accept();
    auto thread = threads::start([this] { run(); });
    if (!thread) return err(std::move(thread).error());
    thread_ = std::move(thread).value();
    return {};
  }

  void stop_accepting() override {
    stopping_ = true;
    on_io([this] {
      error_code ignored;
      acceptor_.close(ignored);
      accept_retry_.cancel();
      // Connections owing a request, or answered without the key, are not
      // the page's calls going out: they end now.
      for_each([](Connection& c) {
        if (c.phase() == Phase::head || c.phase() == Phase::lingering || c.limited()) c.close();
      });
    });
  }

  void finish() override {
    if (finished_.exchange(true)) return;
    stopping_ = true;
    const auto give_up = Clock::now() + kFinishWait;
    while (thread_.joinable() && Clock::now() < give_up) {
      bool writing = false;
      on_io([&] {
        for_each([&](Connection& c) { writing = writing || c.phase() == Phase::writing; });
      });
      if (!writing) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    on_io([this] {
      error_code ignored;
      acceptor_.close(ignored);
      accept_retry_.cancel();
      for_each([](Connection& c) { c.close(); });
      work_.reset();
    });
    if (thread_.joinable()) thread_.join();
  }

  bool stopping() const { return stopping_; }
  void forget(std::uint64_t id) { connections_.erase(id); }
  asio::io_context& io() { return io_; }
  void hand_over(const std::shared_ptr<Connection>& c) {
    // The origin works on it; a throw there must not end the server's thread.
    try {
      handler_(c);
    } catch (const std::exception& e) {
      fmt::print(stderr, "origin: a request failed: {}\n", e.what());
      c->close();
    }
  }

 private:
  // Runs `step` on the server's thread and waits for it (at once when that
  // thread is not running).
  template <class Step>
  void on_io(Step step) {
    if (!thread_.joinable() || std::this_thread::get_id() == thread_.get_id()) return step();
    std::promise<void> done;
    asio::post(io_, [&] {
      step();
      done.set_value();
    });
    done.get_future().wait();
  }

  template <class Visit>
  void for_each(Visit visit) {
    std::vector<std::shared_ptr<Connection>> live;
    for (auto& [id, weak] : connections_) {
      if (auto c = weak.lock()) live.push_back(std::move(c));
    }
    for (auto& c : live) visit(*c);
  }

  void run() {
    for (;;) {
      try {
        io_.run();
        return;
      } catch (const std::exception& e) {
        fmt::print(stderr, "origin: {}\n", e.what());
      }
    }
  }

  // Accepted by hand once the listening socket is ready, so each connection
  // is made closing on exec (Asio's own accept cannot ask for that).
  void accept() {
    acceptor_.async_wait(tcp::acceptor::wait_read, [this](error_code waited) {
      if (!acceptor_.is_open() || waited == asio::error::operation_aborted) return;
      const int fd = ::accept4(acceptor_.native_handle(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
      const int failure = fd < 0 ? errno : 0;
      if (fd < 0 && (failure == EAGAIN || failure == EWOULDBLOCK || failure == EINTR || failure == ECONNABORTED))
        return accept();
      tcp::socket socket(io_);
      error_code ec = waited;
      if (!ec && fd < 0) ec = error_code(failure, asio::error::get_system_category());
      if (!ec) socket.assign(tcp::v4(), fd, ec);
      if (ec) {
        // Out of descriptors: the connections that have owed us their first
        // request the longest make room, so the page can still connect.
        const bool out_of_descriptors = ec == asio::error::no_descriptors || ec.value() == ENFILE;
        if (out_of_descriptors && shed_oldest()) return accept();
        accept_retry_.expires_after(kAcceptRetry);
        accept_retry_.async_wait([this](error_code wait) {
          if (!wait) accept();
        });
        return;
      }
      error_code ignored;
      // No Nagle delay: an answer's head and body go out as separate writes.
      socket.set_option(tcp::no_delay(true), ignored);
      socket.non_blocking(true, ignored);
      auto connection = std::make_shared<Connection>(*this, std::move(socket), ++next_id_);
      connections_.emplace(next_id_, connection);
      connection->start();
      accept();
    });
  }

  // Whether any connection was ended.
  bool shed_oldest() {
    std::vector<std::shared_ptr<Connection>> oldest;
    for (auto& [id, weak] : connections_) {
      auto c = weak.lock();
      if (c && c->unproven()) oldest.push_back(std::move(c));
      if (oldest.size() == kShedAtOnce) break;
    }
    for (auto& c : oldest) c->close();
    return !oldest.empty();
  }

  asio::io_context io_{1};
  tcp::acceptor acceptor_;
  asio::steady_timer accept_retry_;
  asio::executor_work_guard<asio::io_context::executor_type> work_;
  std::thread thread_;
  Handler handler_;
  std::map<std::uint64_t, std::weak_ptr<Connection>> connections_;  // the server's thread only
  std::uint64_t next_id_ = 0;
  std::atomic<bool> stopping_ = false;
  std::atomic<bool> finished_ = false;
  int port_ = 0;
};

void Connection::begin_request() {
  phase_ = Phase::head;
  head_.reset();
  request_ = {};
  head_parser_.reset();
  body_parser_.reset();
  limited_ = false;
  owing_since_ = Clock::now();
  arm(in_.empty() ? Clock::duration(kKeepAlive) : Clock::duration(kRequestDeadline));
  if (!in_.empty() && take_head()) return;
  await_head();
}

void Connection::await_head() {
  socket_.async_wait(tcp::socket::wait_read, [self = shared_from_this()](error_code ec) {
    if (self->phase_ != Phase::head) return;
    if (ec) return self->close();
    const bool first = self->in_.empty();
    if (!self->read_available()) return self->close();
    if (first && !self->in_.empty()) {
      self->arm(kRequestDeadline - (Clock::now() - self->owing_since_));
    }
    if (!self->take_head()) self->await_head();
  });
}

bool Connection::read_available() {
  std::array<char, kReadBytes> chunk;
  error_code ec;
  const auto n = socket_.read_some(asio::buffer(chunk), ec);
  if (ec == asio::error::would_block || ec == asio::error::try_again) return true;
  if (ec || n == 0) return false;
  in_.append(chunk.data(), n);
  return true;
}

bool Connection::take_head() {
  switch (head_.scan(in_)) {
    case HeadScan::State::reading:
      return false;
    case HeadScan::State::uri_too_long:
      refuse_head(414);
      return true;
    case HeadScan::State::fields_too_large:
      refuse_head(431);
      return true;
    case HeadScan::State::whole:
      parse_head();
      return true;
  }
  return false;
}

void Connection::parse_head() {
  head_parser_ = std::make_unique<http::request_parser<http::empty_body>>();
  head_parser_->eager(false);
  head_parser_->header_limit(static_cast<std::uint32_t>(HeadScan::kMaxHeadBytes * 2));
  // The origin holds bodies to its own cap, once it has seen the head.
  head_parser_->body_limit(std::numeric_limits<std::uint64_t>::max());
  error_code ec;
  head_parser_->put(asio::buffer(in_.data(), head_.size()), ec);
  if (ec || !head_parser_->is_header_done()) return refuse_head(400);
  const auto& message = head_parser_->get();
  request_.method = std::string(message.method_string());
  request_.target = std::string(message.target());
  request_.keep_alive = message.keep_alive();
  for (const auto& field : message) {
    request_.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
  }
  split_target(request_, request_.target);
  in_.erase(0, head_.size());
  body_pending_ = !head_parser_->is_done();
  ++requests_;
  phase_ = Phase::working;
  disarm();
  server_.hand_over(shared_from_this());
}

// A head past its caps or unreadable is answered with what went wrong, and
// its connection ends: what the client is still sending is no request.
void Connection::refuse_head(int status) {
  phase_ = Phase::working;
  disarm();
  body_pending_ = true;
  origin_answers::Response response;
  origin_answers::refuse(response, status);
  response.closes = true;
  write_answer(std::move(response));
}

void Connection::start_body(std::size_t cap, std::function<void(origin_body::Body)> done) {
  if (phase_ != Phase::working || !head_parser_) return;
  body_done_ = std::move(done);
  phase_ = Phase::body;
  try {
    body_parser_ = std::make_unique<http::request_parser<http::string_body>>(std::move(*head_parser_));
  } catch (const std::exception&) {
    return finish_body(origin_body::Outcome::broken);
  }
  head_parser_.reset();
  body_parser_->body_limit(cap);
  // A body of unknown length (chunked) would grow by doubling, each step
  // copying the last and leaving it to the heap: near three times the cap at
  // its end. Room for the whole cap at once is only an address range until
  // it is written (an allocation this large is mapped on its own).
  if (body_parser_->chunked()) {
    try {
      body_parser_->get().body().reserve(cap);
    } catch (const std::bad_alloc&) {
      return finish_body(origin_body::Outcome::broken);
    }
  }
  feed_body();
}

void Connection::feed_body() {
  while (!body_parser_->is_done()) {
    std::size_t used = 0;
    if (!in_.empty()) {
      error_code ec;
      used = body_parser_->put(asio::buffer(in_), ec);
      in_.erase(0, used);
      if (ec && ec != http::error::need_more) {
        return finish_body(ec == http::error::body_limit ? origin_body::Outcome::too_large
                                                         : origin_body::Outcome::broken);
      }
    }
    // Nothing taken (none there, or a part of a chunk's framing): more must
    // come first.
    if (used == 0) return await_body();
  }
  finish_body(origin_body::Outcome::whole);
}

void Connection::await_body() {
  arm(kReadSilence);
  socket_.async_wait(tcp::socket::wait_read, [self = shared_from_this()](error_code ec) {
    if (self->phase_ != Phase::body) return;
    if (ec) return self->close();
    if (!self->read_available()) return self->finish_body(origin_body::Outcome::broken);
    self->feed_body();
  });
}

void Connection::finish_body(origin_body::Outcome outcome) {
  disarm();
  phase_ = Phase::working;
  origin_body::Body body;
  body.outcome = outcome;
  if (outcome == origin_body::Outcome::whole && body_parser_) {
    body.text = std::move(body_parser_->get().body());
    body_pending_ = false;
  }
  body_parser_.reset();
  if (auto done = std::exchange(body_done_, nullptr)) done(std::move(body));
}

void Connection::write_answer(origin_answers::Response response) {
  if (phase_ == Phase::closed) return settle(false);
  if (phase_ != Phase::working) return;  // answered once already
  keep_ = !response.closes && !response.streamed && request_.keep_alive && !body_pending_ &&
          requests_ < kRequestsPerConnection && !server_.stopping();
  response_ = std::move(response);
  head_out_ = origin_answers::head_text(response_, keep_ || response_.streamed);
  std::vector<asio::const_buffer> out{asio::buffer(head_out_)};
  if (request_.method != "HEAD" && response_.status != 304 && !response_.streamed) {
    const auto body = response_.body();
    if (!body.empty()) out.push_back(asio::buffer(body.data(), body.size()));
  }
  phase_ = Phase::writing;
  asio::async_write(socket_, out, [self = shared_from_this()](error_code ec, std::size_t) { self->written(ec); });
}

void Connection::written(error_code ec) {
  if (ec || phase_ != Phase::writing) {
    settle(false);
    return close();
  }
  const bool streamed = response_.streamed;
  response_ = {};
  head_out_.clear();
  head_out_.shrink_to_fit();
  if (limited_) disarm();
  settle(true);
  if (streamed) {
    phase_ = Phase::streaming;
    return write_chunk();
  }
  if (keep_) return begin_request();
  linger();
}

bool Connection::send_chunk(const std::string& text) {
  auto sent = std::make_shared<std::promise<bool>>();
  auto result = sent->get_future();
  post([sent, text = origin_answers::chunk_text(text)](Connection& c) mutable {
    c.chunk_out_ = std::move(text);
    c.chunk_sent_ = std::move(sent);
    // The stream's head may not have gone out yet (a worker's step can run
    // before the server's own, posted earlier from its thread): its chunk
    // then follows it.
    if (c.phase_ != Phase::working && c.phase_ != Phase::writing) c.write_chunk();
  });
  if (result.wait_for(kChunkWait) != std::future_status::ready) {
    // A client that does not read its stream holds no thread of ours.
    post([](Connection& c) { c.close(); });
    if (result.wait_for(kChunkWait) != std::future_status::ready) return false;
  }
  return result.get();
}

void Connection::linger() {
  phase_ = Phase::lingering;
  dropped_ = 0;
  in_.clear();
  in_.shrink_to_fit();
  error_code ignored;
  socket_.shutdown(tcp::socket::shutdown_send, ignored);
  arm(kLinger);
  drain();
}

void Connection::drain() {
  socket_.async_wait(tcp::socket::wait_read, [self = shared_from_this()](error_code ec) {
    if (self->phase_ != Phase::lingering) return;
    if (ec) return self->close();
    // The client ended its side: a clean end.
    if (!self->read_available()) return self->close();
    self->dropped_ += self->in_.size();
    self->in_.clear();
    // Past that, what it sends waits in the sockets' buffers, which soon
    // hold it back, until its time is up.
    if (self->dropped_ <= kLingerBytes) self->drain();
  });
}

// A client still sending after its answer had its time: it is reset, its
// unread bytes and all. A plain close would leave a sender that filled our
// window waiting minutes for it to open again.
void Connection::reset() {
  error_code ignored;
  socket_.set_option(tcp::socket::linger(true, 0), ignored);
  close();
}

void Connection::close() {
  if (phase_ == Phase::closed) return;
  phase_ = Phase::closed;
  disarm();
  error_code ignored;
  socket_.close(ignored);
  settle(false);
  if (auto sent = std::exchange(chunk_sent_, nullptr)) sent->set_value(false);
  // A call whose body never came whole is over: the calls after it go on.
  if (auto done = std::exchange(body_done_, nullptr)) done(origin_body::Body{});
  in_.clear();
  in_.shrink_to_fit();
  response_ = {};
  server_.forget(id_);
}

}  // namespace

Result<std::unique_ptr<OriginServer>> OriginServer::listen(int port) {
  auto server = std::make_unique<Server>();
  TRY(server->bind(port));
  return std::unique_ptr<OriginServer>(std::move(server));
}

}  // namespace zuvod::shell
