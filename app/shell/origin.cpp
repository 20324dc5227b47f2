#include "app/shell/origin.h"

#include <sodium.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>

#include <fmt/format.h>

#include "app/shell/bridge_js.h"
#include "app/shell/demand_pool.h"
#include "app/shell/event_streams.h"
#include "app/shell/keyless_answers.h"
#include "app/shell/origin_answers.h"
#include "app/shell/origin_assets.h"
#include "app/shell/origin_body.h"
#include "app/shell/origin_calls.h"
#include "app/shell/origin_gate.h"
#include "app/shell/origin_server.h"
#include "app/shell/origin_token.h"
#include "app/shell/port_file.h"

namespace zuvod::shell {
namespace {

using origin_answers::answer_json;
using origin_answers::json_string;
using origin_answers::refuse;
using origin_answers::Response;
using origin_guard::kKeyBytes;
using origin_guard::kLoopback;
using origin_guard::made_here;
using origin_guard::random_hex;

// Workers for the page's calls and event streams: only requests with the
// key reach them, so no other client can take them.
constexpr std::size_t kMaxWorkers = 256;

// Listens on the port asked for, else on the remembered one, else on a free
// one (remembered from then on).
Result<std::unique_ptr<OriginServer>> listen(const Origin::Options& options) {
  if (options.port < 0 || options.port > 65535) return err(fmt::format("{} is not a port number", options.port));
  if (options.port > 0) {
    auto server = OriginServer::listen(options.port);
    if (!server) return err(fmt::format("cannot listen on {}:{} (in use?)", kLoopback, options.port));
    return server;
  }
  const bool remembering = !options.data_dir.empty();
  const auto remembered = remembering ? port_file::read(options.data_dir) : std::nullopt;
  if (remembered) {
    if (auto server = OriginServer::listen(*remembered)) return server;
  }
  auto server = OriginServer::listen(0);
  if (!server) return err(fmt::format("cannot listen on {}", kLoopback));
  // A remembered port that is taken stays remembered: the page's storage
  // lives on that origin, and it is likely free again next time.
  if (remembering && !remembered) {
    if (auto saved = port_file::remember(options.data_dir, (*server)->port()); !saved) {
      fmt::print(stderr, "could not remember the shell's port: {}\n", saved.error());
    }
  }
  return server;
}

}  // namespace

struct Origin::Impl {
  Impl(Options options, std::unique_ptr<OriginServer> listening)
      : server(std::move(listening)),
        port(server->port()),
        assets(options.assets),
        events(options.event_queue_limit),
        calls(options.missing_call_wait, options.handler),
        keyless(options.keyless_answers),
        keyless_answer_time(options.keyless_answer_time),
        max_call_bytes(options.max_call_bytes),
        gate(fmt::format("{}:{}", kLoopback, port), made_here(options.key) ? options.key : random_hex(kKeyBytes),
             options.max_call_bytes),
        pool(kMaxWorkers) {}

  // The server goes last: the workers may still hold its connections.
  std::unique_ptr<OriginServer> server;
  const int port;
  origin_assets::AssetStore assets;
  EventHub events;
  CallDesk calls;
  KeylessAnswers keyless;
  const std::chrono::milliseconds keyless_answer_time;
  const std::size_t max_call_bytes;
  const Gate gate;
  EntryToken token{random_hex(kKeyBytes)};
  DemandPool pool;
  std::atomic<bool> stopping = false;

  std::string host() const { return fmt::format("{}:{}", kLoopback, port); }

  // Every request whose head is in, on the server's thread: refused, or
  // answered here, or (a call, a stream) handed to a worker.
  void on_request(const std::shared_ptr<Exchange>& ex) {
    const Request& req = ex->request();
    const auto body = origin_body::declared(req);
    const auto status = gate.refusal(req, body);
    // A client without the key gets one answer per connection: kept alive,
    // hundreds of such connections would stay for nothing. The token's
    // exchange is how a browser gets the key: it keeps its connection.
    const bool without_key = gate.keyless(req);
    Response res;
    res.closes = without_key;
    if (status) {
      // What a refused client still sends would be read as its next
      // request, so its connection ends once the answer is out.
      res.closes = res.closes || body.follows;
      if (req.path.starts_with("/ipc/")) {
        if (auto tag = gate.call_tag(req)) calls.skip(*tag);
      }
      refuse(res, *status);
      return ex->answer(std::move(res));
    }
    if (without_key && !keyless_turn(*ex, res)) return ex->answer(std::move(res));
    if (req.method == "POST" && req.path.starts_with("/ipc/")) return serve_call(ex, std::move(res));
    if (req.method != "GET" && req.method != "HEAD") {
      refuse(res, 404);
      return ex->answer(std::move(res));
    }
    if (req.path == kBridgePath) {
      // Made per request: a browser without the key gets a bridge that knows it.
      res.set_header("Cache-Control", "no-store");
      origin_answers::send_plain(res, bridge_script(!without_key), "text/javascript; charset=utf-8");
      return ex->answer(std::move(res));
    }
    if (req.path == "/events") return serve_events(ex, std::move(res));
    if (Gate::exchanges_token(req)) return exchange_token(*ex, std::move(res));
    origin_assets::answer_file(assets, port, req, res);
    ex->answer(std::move(res));
  }

  // A request without the key is answered only while few answers to such
  // requests are going out, each within a bounded time; past that it is
  // told to come back.
  bool keyless_turn(Exchange& ex, Response& res) {
    if (keyless.begin()) {
      ex.on_delivered([this](bool) { keyless.done(); });
      ex.limit_answer(keyless_answer_time);
      return true;
    }
    res.set_header("Retry-After", "1");
    answer_json(res, 503, json_string("Too many requests without the key"));
    return false;
  }

  void exchange_token(Exchange& ex, Response res) {
    if (token.take(ex.request().param("k"))) {
      res.set_header("Set-Cookie", fmt::format("{}={}; Path=/; HttpOnly; SameSite=Strict", kKeyCookie, gate.key()));
      ex.on_delivered([this](bool delivered) { token.settle(delivered); });
    }
    // Either way the token leaves the address bar.
    res.status = 303;
    res.set_header("Cache-Control", "no-store");
    res.set_header("Referrer-Policy", "no-referrer");
    res.set_header("Location", "/");
    ex.answer(std::move(res));
  }

  void serve_events(const std::shared_ptr<Exchange>& ex, Response res) {
    const Request& req = ex->request();
    if (!gate.trusted(req) || !gate.from_our_script(req)) {
      refuse(res, 403);
      return ex->answer(std::move(res));
    }
    const std::string page = req.param("page");
    auto sub = events.subscribe(origin_guard::parse_ipc_tag(page + ".1") ? page : std::string());
    res.set_header("Content-Type", "text/event-stream");
    res.set_header("Cache-Control", "no-cache");
    res.streamed = true;
    ex->answer(std::move(res));
    const bool queued = pool.enqueue([this, ex, sub] {
      while (auto chunk = events.next_chunk(*sub)) {
        if (!ex->send_chunk(*chunk)) break;
      }
      events.unsubscribe(sub);
      ex->end_stream();
    });
    if (!queued) {
      events.unsubscribe(sub);
      ex->end_stream();
    }
  }

  void serve_call(const std::shared_ptr<Exchange>& ex, Response res) {
    const auto tag = gate.call_tag(ex->request());
    if (!tag) {
      res.closes = true;
      refuse(res, 403);
      return ex->answer(std::move(res));
    }
    ex->read_body(max_call_bytes, [this, ex, tag = *tag](origin_body::Body body) {
      if (body.outcome != origin_body::Outcome::whole) {
        // The rest of the body is never read: the connection goes with it.
        calls.skip(tag);
        Response refused;
        refused.closes = true;
        refuse(refused, body.outcome == origin_body::Outcome::too_large ? 413 : 400);
        return ex->answer(std::move(refused));
      }
      const Request& req = ex->request();
      std::string name = req.path.substr(5);
      std::string held = req.header("If-None-Match");
      const bool queued = pool.enqueue([this, ex, tag, name = std::move(name), held = std::move(held),
                                        args = std::move(body.text)]() mutable {
        auto outcome = calls.run(tag, name, std::move(args), held);
        if (outcome.withheld) return ex->end_unanswered();
        ex->answer(std::move(outcome.response));
      });
      if (!queued) {
        Response unavailable;
        answer_json(unavailable, 503, json_string("The application is shutting down"));
        ex->answer(std::move(unavailable));
      }
    });
  }

  void stop() {
    if (stopping.exchange(true)) return;
    calls.stop();
    events.stop();
    server->stop_accepting();
    pool.shutdown();
    server->finish();
  }
};

Origin::Origin(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Origin::~Origin() { stop(); }

Result<std::unique_ptr<Origin>> Origin::start(Options options) {
  if (sodium_init() < 0) return err("cannot initialise libsodium");
  auto server = listen(options);
  if (!server) return err(server.error());
  auto impl = std::make_unique<Impl>(options, std::move(server).value());
  auto* raw = impl.get();
  if (auto serving = impl->server->serve([raw](std::shared_ptr<Exchange> ex) { raw->on_request(ex); }); !serving) {
    return err(fmt::format("could not serve on {}:{}: {}", kLoopback, impl->port, serving.error()));
  }
  return std::unique_ptr<Origin>(new Origin(std::move(impl)));
}

int Origin::port() const { return impl_->port; }

std::string Origin::url() const { return fmt::format("http://{}/", impl_->host()); }

std::string Origin::url_with_token() const {
  return fmt::format("http://{}/?k={}", impl_->host(), impl_->token.text());
}

std::string Origin::key() const { return impl_->gate.key(); }

std::optional<std::string> Origin::file(std::string_view key) const {
  if (auto bytes = impl_->assets.find(key)) return *bytes;
  return std::nullopt;
}

void Origin::set_handler(CommandHandler* handler) { impl_->calls.set_handler(handler); }

void Origin::emit(std::string_view event, std::string payload_json) { impl_->events.emit(event, payload_json); }

void Origin::stop() { impl_->stop(); }

std::size_t Origin::calls_waiting() const { return impl_->calls.waiting(); }

}  // namespace zuvod::shell
