#include "app/shell/origin.h"

#include <httplib.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sodium.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "app/shell/bridge_js.h"
#include "app/shell/call_order.h"
#include "app/shell/demand_pool.h"
#include "app/shell/event_streams.h"
#include "app/shell/keyless_answers.h"
#include "app/shell/origin_answers.h"
#include "app/shell/origin_body.h"
#include "app/shell/origin_assets.h"
#include "app/shell/origin_connections.h"
#include "app/shell/origin_guard.h"
#include "app/shell/port_file.h"
#include "platform/thread.h"

namespace zuvod::shell {
namespace {

using origin_answers::AnswerGuard;
using origin_answers::AnswerSlot;
using origin_answers::answer_json;
using origin_answers::json_string;
using origin_answers::send_plain;
using origin_assets::accepts_coding;
using origin_assets::AssetStore;
using origin_assets::Bytes;
using origin_assets::cache_control_for;
using origin_assets::content_type_for;
using origin_assets::ends_with;
using origin_assets::content_tag;
using origin_assets::names_tag;
using origin_assets::resolve;
using origin_assets::security_policy;
using origin_assets::with_bridge;
using origin_connections::end_reading_idle_connections;
using origin_connections::for_each_connection;
using origin_guard::has_key_cookie;
using origin_guard::kKeyBytes;
using origin_guard::kLoopback;
using origin_guard::made_here;
using origin_guard::parse_ipc_tag;
using origin_guard::random_hex;
using origin_guard::same_secret;

using Clock = std::chrono::steady_clock;

// Each open connection holds a worker; past this many, new ones queue.
constexpr std::size_t kMaxWorkers = 256;
// The longest silence while a request is read, and the longest a kept-alive
// connection may sit idle: long enough that a page calling every few seconds
// keeps its connections (a call on a new one is much slower), short enough
// that idle ones soon give their workers back.
constexpr time_t kReadTimeoutSeconds = 2;
constexpr time_t kKeepAliveSeconds = 5;
// A request's head must be in within this time of its connection opening
// or of its previous answer, however slowly it trickles in; a little longer
// than the kept-alive wait, which it would otherwise cut short.
constexpr auto kRequestDeadline = std::chrono::seconds(kKeepAliveSeconds + 1);
// Calls one connection carries before the server closes it: a page makes
// many, and each new connection costs the call on it dearly.
constexpr std::size_t kCallsPerConnection = 1000;
// How often connections are looked over for the deadline when nothing
// else wakes the listener.
constexpr auto kSweepInterval = std::chrono::seconds(1);
// The longest path a route is looked up for. httplib matches routes with
// std::regex, which recurses once per character (some 300 bytes of stack
// each): a path of 7,000 took a 2 MiB thread stack. Ours are a few dozen.
constexpr std::size_t kMaxPathBytes = 1024;

}  // namespace

struct Origin::Impl {
  explicit Impl(Options options)
      : assets(options.assets),
        events(options.event_queue_limit),
        order(options.missing_call_wait),
        keyless(options.keyless_answers, options.keyless_answer_time),
        max_call_bytes(options.max_call_bytes),
        key(made_here(options.key) ? options.key : random_hex(kKeyBytes)),
        handler(options.handler) {}

  AssetStore assets;
  EventHub events;
  CallOrder order;
  KeylessAnswers keyless;
  const std::size_t max_call_bytes;
  httplib::Server server;
  std::thread listener;
  int port = 0;
  std::string key;
  std::string token = random_hex(kKeyBytes);

  std::mutex mutex;  // guards the fields below
  std::condition_variable handler_set;
  CommandHandler* handler;
  bool token_spent = false;
  std::atomic<std::size_t> waiting_for_handler = 0;
  bool stopping = false;

  std::string host() const { return fmt::format("{}:{}", kLoopback, port); }

  // A page served under another name (a rebinding DNS name, say) would be
  // another origin reading ours, so every request must name us.
  bool our_host(const httplib::Request& req) const {
    return req.get_header_value_count("Host") == 1 && req.get_header_value("Host") == host();
  }

  // The checks every /ipc and /events request must pass.
  bool trusted(const httplib::Request& req) const {
    if (!our_host(req)) return false;
    const auto origins = req.get_header_value_count("Origin");
    if (origins > 1) return false;
    if (origins == 1 && req.get_header_value("Origin") != fmt::format("http://{}", host())) return false;
    return has_key_cookie(req, key);
  }

  // The call's tag, for a call that passes every check.
  std::optional<origin_guard::IpcTag> call_tag(const httplib::Request& req) const {
    const std::string header(kIpcHeader);
    if (!trusted(req) || req.get_header_value_count(header.c_str()) != 1) return std::nullopt;
    return parse_ipc_tag(req.get_header_value(header.c_str()));
  }

  // Why a request is refused as soon as its head is in, before any of its
  // body is read: only a call that passes every check may send one, and no
  // larger than the cap, so no one without the key makes us read a byte.
  std::optional<int> refusal(const httplib::Request& req, const origin_body::Declared& body) const {
    if (req.path.size() > kMaxPathBytes) return 414;
    if (!our_host(req)) return 403;
    if (!body.follows) return std::nullopt;
    if (!body.readable) return 400;
    if (body.length && *body.length > max_call_bytes) return 413;
    if (req.method != "POST" || !req.path.starts_with("/ipc/")) return 404;
    if (!call_tag(req)) return 403;
    // The parts of a form would be read past our cap; the page sends JSON.
    if (req.is_multipart_form_data()) return 415;
    return std::nullopt;
  }

  // Whether the request may go on to its route; a refused one is answered
  // here. What a refused client still sends would be read as its next
  // request, so its connection ends once the answer is out.
  bool admit(const httplib::Request& req, httplib::Response& res) {
    const auto body = origin_body::declared(req);
    const auto status = refusal(req, body);
    const bool without_key = !has_key_cookie(req, key) && !exchanges_token(req);
    // A client without the key gets one answer per connection: kept alive,
    // hundreds of such connections held a worker each while idle, and the
    // page's calls on new connections waited behind them. The token's
    // exchange is how a browser gets the key: it keeps its connection.
    if (without_key) res.set_header("Connection", "close");
    if (!status) return !without_key || keyless_turn(req, res);
    if (body.follows) end_after_answer(req, res);
    if (*status == 403) {
      forbid(res);
    } else {
      res.status = *status;
      explain_rejection(req, res);
    }
    return false;
  }

  // A request without the key is answered only while few answers to such
  // requests are going out; past that it is told to come back.
  bool keyless_turn(const httplib::Request& req, httplib::Response& res) {
    if (keyless.begin(req.remote_port, Clock::now())) return true;
    res.set_header("Retry-After", "1");
    answer_json(res, 503, json_string("Too many requests without the key"));
    return false;
  }

  static bool exchanges_token(const httplib::Request& req) {
    return (req.path == "/" || req.path.empty()) && req.has_param("k");
  }

  // The key cookie is SameSite, but a page on another port of this machine
  // is same-site with us: its <img src=".../events"> carries the cookie, and
  // enough of them would end the real page's stream. So a stream is opened
  // only for our own page's script. A browser tells by its fetch metadata
  // (Chromium and WebKitGTK send it, and no page can change it); a request
  // without any must show our origin in Origin or Referer.
  bool from_our_script(const httplib::Request& req) const {
    auto single = [&](const char* name) -> std::optional<std::string> {
      if (req.get_header_value_count(name) != 1) return std::nullopt;
      return req.get_header_value(name);
    };
    const bool has_metadata =
        req.has_header("Sec-Fetch-Site") || req.has_header("Sec-Fetch-Mode") || req.has_header("Sec-Fetch-Dest");
    if (has_metadata) {
      const auto dest = single("Sec-Fetch-Dest");
      const auto mode = single("Sec-Fetch-Mode");
      return single("Sec-Fetch-Site") == "same-origin" && (!req.has_header("Sec-Fetch-Dest") || dest == "empty") &&
             (!req.has_header("Sec-Fetch-Mode") || mode == "cors" || mode == "same-origin");
    }
    const std::string own = fmt::format("http://{}", host());
    if (single("Origin") == own) return true;
    const auto referer = single("Referer");
    return referer && referer->starts_with(own + "/");
  }

  static void forbid(httplib::Response& res) { answer_json(res, 403, json_string("Forbidden")); }

  // Made per request: a browser without the key gets a bridge that knows it.
  void serve_bridge(const httplib::Request& req, httplib::Response& res) const {
    res.set_header("Cache-Control", "no-store");
    send_plain(res, bridge_script(has_key_cookie(req, key)), "text/javascript; charset=utf-8");
  }

  void serve_file(const httplib::Request& req, httplib::Response& res) {
    if (exchanges_token(req)) {
      exchange_token(req.get_param_value("k"), res);
      return;
    }
    auto served = resolve(assets, req.path);
    if (!served) {
      res.status = 404;
      send_plain(res, "Not found", "text/plain; charset=utf-8");
      return;
    }
    res.set_header("Cache-Control", std::string(cache_control_for(served->key)));
    res.set_header("X-Content-Type-Options", "nosniff");
    if (ends_with(served->key, ".html")) {
      // Made for this response (policy, bridge): no validator, no stored coding.
      res.set_header("Content-Security-Policy", security_policy(port, assets.script_hashes()));
      // Another page on this machine is same-site with us: framed there, a
      // click on it would be a click here.
      res.set_header("X-Frame-Options", "DENY");
      const auto page = assets.find(served->key);
      if (!page) return fail_file(res);
      send_plain(res, with_bridge(*page), content_type_for(served->key));
      return;
    }
    const std::string tag = assets.etag(served->key);
    res.set_header("ETag", tag);
    res.set_header("Vary", "Accept-Encoding");
    if (names_tag(req.get_header_value("If-None-Match"), tag)) {
      res.status = 304;
      return;
    }
    // The bytes as embedded: coding the bundle again per request cost
    // seconds. Brotli for browsers, gzip for the window's web view, which
    // asks for no Brotli.
    const std::string accepted = req.get_header_value("Accept-Encoding");
    if (accepts_coding(accepted, "br")) {
      return serve_stored(res, assets.stored(served->key), "br", content_type_for(served->key));
    }
    if (const auto gzip = assets.stored_gzip(served->key); !gzip.empty() && accepts_coding(accepted, "gzip")) {
      return serve_stored(res, gzip, "gzip", content_type_for(served->key));
    }
    // Plain, decoded once for every answer sending it meanwhile: coding them
    // again is for slow links, not for loopback.
    auto plain = assets.find(served->key);
    if (!plain) return fail_file(res);
    serve_bytes(res, std::move(plain), content_type_for(served->key));
  }

  // A provider of known length goes out as it is.
  static void serve_stored(httplib::Response& res, std::span<const std::uint8_t> stored, const char* coding,
                           const std::string& type) {
    res.set_header("Content-Encoding", coding);
    res.set_content_provider(stored.size(), type,
                             [stored](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                               return sink.write(reinterpret_cast<const char*>(stored.data() + offset), length);
                             });
  }

  // Only a file found to decode is served, so this is a fault of the
  // program's own memory, not of the request.
  static void fail_file(httplib::Response& res) {
    res.status = 500;
    send_plain(res, "Internal error", "text/plain; charset=utf-8");
  }

  static void serve_bytes(httplib::Response& res, Bytes bytes, const std::string& type) {
    const auto size = bytes->size();
    res.set_content_provider(size, type,
                             [bytes = std::move(bytes)](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                               return sink.write(bytes->data() + offset, length);
                             });
  }

  void exchange_token(const std::string& given, httplib::Response& res) {
    bool granted = false;
    {
      std::lock_guard lock(mutex);
      if (!token_spent && same_secret(given, token)) granted = token_spent = true;
    }
    if (granted) {
      res.set_header("Set-Cookie", fmt::format("{}={}; Path=/; HttpOnly; SameSite=Strict", kKeyCookie, key));
    }
    // Either way the token leaves the address bar.
    res.set_header("Cache-Control", "no-store");
    res.set_header("Referrer-Policy", "no-referrer");
    res.set_redirect("/", 303);
  }

  void serve_events(const httplib::Request& req, httplib::Response& res) {
    if (!trusted(req) || !from_our_script(req)) return forbid(res);
    const std::string page = req.get_param_value("page");
    auto sub = events.subscribe(parse_ipc_tag(page + ".1") ? page : std::string());
    res.set_header("Cache-Control", "no-cache");
    res.set_chunked_content_provider(
        "text/event-stream",
        [this, sub](std::size_t, httplib::DataSink& sink) {
          auto chunk = events.next_chunk(*sub);
          return chunk && sink.write(chunk->data(), chunk->size());
        },
        [this, sub](bool) { events.unsubscribe(sub); });
  }

  void serve_call(const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& reader) {
    auto tag = call_tag(req);
    if (!tag) {
      end_after_answer(req, res);
      return forbid(res);
    }
    const std::string name = req.matches[1];
    auto body = origin_body::read_capped(reader, max_call_bytes, origin_body::declared(req).length);
    if (body.outcome != origin_body::Outcome::whole) {
      // The rest of the body is never read: the connection goes with it.
      end_after_answer(req, res);
      res.status = body.outcome == origin_body::Outcome::too_large ? 413 : 400;
      explain_rejection(req, res);
      return;
    }

    auto turn = order.wait_turn(*tag);
    if (!turn) return unavailable(res);
    if (name.starts_with("plugin:")) {
      return answer_json(res, 400, json_string(fmt::format("Command {} not allowed by ACL", name)));
    }
    CommandHandler* target = wait_for_handler();
    if (!target) return unavailable(res);

    auto slot = std::make_shared<AnswerSlot>();
    track(slot);
    bool known = false;
    {
      auto guard = std::make_shared<AnswerGuard>(slot);
      Call call{name, body.text.empty() ? std::string("{}") : std::move(body.text),
                [guard](Answer answer) { guard->slot->set(std::move(answer)); }};
      guard.reset();  // from here on only the responder keeps it
      try {
        known = target->invoke(call);
      } catch (const std::exception& e) {
        turn->finish();
        return answer_json(res, 500, json_string(fmt::format("Command {} failed: {}", name, e.what())));
      }
    }  // our copy of the responder is gone: only the handler's copies remain
    turn->finish();
    if (!known) return answer_json(res, 400, json_string(fmt::format("Command {} not found", name)));

    std::unique_lock lock(slot->mutex);
    slot->ready.wait(lock, [&] { return slot->answer || slot->abandoned || is_stopping(); });
    if (slot->answer && slot->answer->withheld) {
      slot->ready.wait(lock, [&] { return is_stopping(); });
      return end_unanswered(req, res);
    }
    if (slot->answer) {
      auto body = slot->answer->json.empty() ? std::string("null") : std::move(slot->answer->json);
      if (!slot->answer->ok) return answer_json(res, 400, std::move(body));
      return answer_reply(req, res, std::move(body));
    }
    if (slot->abandoned) {
      return answer_json(res, 500, json_string(fmt::format("Command {} was dropped without an answer", name)));
    }
    lock.unlock();
    unavailable(res);
  }

  // A reply carries a validator of its text. A page that holds the reply it
  // got last time for the same call names that validator and, when the
  // text is the same again, gets 304 and no body: a large list read again
  // unchanged is then neither sent nor decoded a second time.
  static void answer_reply(const httplib::Request& req, httplib::Response& res, std::string body) {
    const std::string tag = content_tag(body);
    res.set_header("ETag", tag);
    if (names_tag(req.get_header_value("If-None-Match"), tag)) {
      res.status = 304;
      res.set_header("Cache-Control", "no-store");
      return;
    }
    answer_json(res, 200, std::move(body));
  }

  // httplib writes an answer for every request it routed; with the
  // connection ended first, that answer goes nowhere, and the server reads
  // no request the client sent after it.
  void end_unanswered(const httplib::Request& req, httplib::Response& res) {
    res.set_header("Connection", "close");
    for_each_connection(port, [&](int fd, int client_port) {
      if (client_port == req.remote_port) ::shutdown(fd, SHUT_RDWR);
    });
  }

  // Ends the request's connection once its answer has gone out. The answer
  // says so, and the server then reads nothing more from it: what follows
  // a refused request (its body, say) is no request of its own, even when
  // a client sends its requests without waiting for the answers.
  void end_after_answer(const httplib::Request& req, httplib::Response& res) {
    res.set_header("Connection", "close");
    std::lock_guard lock(answering_mutex);
    ending.insert(req.remote_port);
  }

  static void unavailable(httplib::Response& res) {
    answer_json(res, 503, json_string("The application is shutting down"));
  }

  CommandHandler* wait_for_handler() {
    std::unique_lock lock(mutex);
    ++waiting_for_handler;
    handler_set.wait(lock, [&] { return handler != nullptr || stopping; });
    --waiting_for_handler;
    return stopping ? nullptr : handler;
  }

  bool is_stopping() {
    std::lock_guard lock(mutex);
    return stopping;
  }

  void set_handler(CommandHandler* h) {
    std::lock_guard lock(mutex);
    handler = h;
    handler_set.notify_all();
  }

  void stop() {
    {
      std::lock_guard lock(mutex);
      if (stopping) return;
      stopping = true;
      handler_set.notify_all();
    }
    order.stop();
    events.stop();
    wake_answer_waiters();
    server.stop();
    end_reading_idle_connections(port, [this](int client_port) {
      std::lock_guard lock(answering_mutex);
      return answering.contains(client_port);
    });
    if (listener.joinable()) listener.join();
  }

  // Calls waiting for their answer sleep on their own slot; they look at
  // `stopping` whenever woken, so wake them all.
  void wake_answer_waiters() {
    std::lock_guard lock(slots_mutex);
    for (auto& weak : live_slots) {
      if (auto slot = weak.lock()) {
        std::lock_guard slot_lock(slot->mutex);
        slot->ready.notify_all();
      }
    }
  }

  void track(const std::shared_ptr<AnswerSlot>& slot) {
    std::lock_guard lock(slots_mutex);
    std::erase_if(live_slots, [](const auto& weak) { return weak.expired(); });
    live_slots.push_back(slot);
  }

  std::mutex slots_mutex;
  std::vector<std::weak_ptr<AnswerSlot>> live_slots;

  // The client ports of the connections between a request's arrival and its
  // answer having gone out (httplib logs after writing).
  std::mutex answering_mutex;
  std::multiset<int> answering;
  // Guarded by answering_mutex: per client port, since when the connection
  // has owed us a request (opened, or its last answer went out).
  std::map<int, Clock::time_point> owing_since;
  // Guarded by answering_mutex: the client ports of connections to end
  // once their answer has gone out.
  std::set<int> ending;
  Clock::time_point last_sweep;

  void track_answers() {
    server.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
      {
        std::lock_guard lock(answering_mutex);
        answering.insert(req.remote_port);
      }
      return admit(req, res) ? httplib::Server::HandlerResponse::Unhandled
                             : httplib::Server::HandlerResponse::Handled;
    });
    server.set_logger([this](const httplib::Request& req, const httplib::Response&) {
      bool end = false;
      {
        std::lock_guard lock(answering_mutex);
        if (auto at = answering.find(req.remote_port); at != answering.end()) answering.erase(at);
        owing_since[req.remote_port] = Clock::now();
        end = ending.erase(req.remote_port) > 0;
      }
      keyless.done(req.remote_port);
      if (end) origin_connections::reset_connection(port, req.remote_port);
    });
  }

  // A connection that has owed us a whole request for too long is ended:
  // a client trickling its head in, or one holding a kept-alive connection
  // open, would otherwise keep a worker for as long as it likes. So is one
  // whose answer without the key has taken too long to read.
  void sweep() {
    const auto now = Clock::now();
    std::lock_guard lock(answering_mutex);
    if (now - last_sweep < kSweepInterval / 2) return;
    last_sweep = now;
    const auto overdue = keyless.overdue(now);
    std::map<int, Clock::time_point> still_owing;
    for_each_connection(port, [&](int fd, int client_port) {
      if (std::find(overdue.begin(), overdue.end(), client_port) != overdue.end()) {
        ::shutdown(fd, SHUT_RDWR);  // the answer's writer fails and lets go
        return;
      }
      if (answering.contains(client_port)) {
        still_owing[client_port] = now;  // busy: the clock starts again when answered
        return;
      }
      auto known = owing_since.find(client_port);
      const auto since = known == owing_since.end() ? now : known->second;
      if (now - since >= kRequestDeadline) {
        ::shutdown(fd, SHUT_RDWR);
        return;
      }
      still_owing[client_port] = since;
    });
    // A connection gone before its answer went out leaves no mark for the
    // next one to come from its port.
    std::erase_if(ending, [&](int client_port) { return !still_owing.contains(client_port); });
    owing_since.swap(still_owing);
  }

  // Rejections the server makes before any route runs (a body over the
  // limit, a path too long, a malformed head) come with a text the page can
  // show, and a call refused so counts as over for the calls after it.
  // Whether it gave the answer its text.
  bool explain_rejection(const httplib::Request& req, httplib::Response& res) {
    if (!res.body.empty() || res.content_length_ != 0 || res.has_header("Content-Type")) return false;  // a route's answer
    if (req.path.starts_with("/ipc/")) {
      if (auto tag = call_tag(req)) order.skip(*tag);
    }
    std::string text;
    switch (res.status) {
      case 413:
        text = "Request too large";
        break;
      case 414:
        text = "Request path too long";
        break;
      case 431:
        text = "Request headers too large";
        break;
      case 404:
        text = "Not found";
        break;
      default:
        text = fmt::format("Request refused (HTTP {})", res.status);
        break;
    }
    res.set_header("Cache-Control", "no-store");
    send_plain(res, json_string(text), "application/json");
    return true;
  }

  Status bind(const Options& options) {
    if (options.port < 0 || options.port > 65535) return err(fmt::format("{} is not a port number", options.port));
    const std::string address(kLoopback);
    if (options.port > 0) {
      if (!server.bind_to_port(address, options.port)) {
        return err(fmt::format("cannot listen on {}:{} (in use?)", kLoopback, options.port));
      }
      port = options.port;
      return {};
    }
    const bool remembering = !options.data_dir.empty();
    const auto remembered = remembering ? port_file::read(options.data_dir) : std::nullopt;
    if (remembered && server.bind_to_port(address, *remembered)) {
      port = *remembered;
      return {};
    }
    port = server.bind_to_any_port(address);
    if (port <= 0) return err(fmt::format("cannot listen on {}", kLoopback));
    // A remembered port that is taken stays remembered: the page's storage
    // lives on that origin, and it is likely free again next time.
    if (remembering && !remembered) {
      if (auto saved = port_file::remember(options.data_dir, port); !saved) {
        fmt::print(stderr, "could not remember the shell's port: {}\n", saved.error());
      }
    }
    return {};
  }

  void routes() {
    server.new_task_queue = [this] { return new DemandPool(kMaxWorkers, [this] { sweep(); }); };
    server.set_read_timeout(kReadTimeoutSeconds, 0);
    server.set_keep_alive_timeout(kKeepAliveSeconds);
    server.set_keep_alive_max_count(kCallsPerConnection);
    server.set_idle_interval(std::chrono::duration_cast<std::chrono::seconds>(kSweepInterval).count(), 0);
    server.set_error_handler(httplib::Server::HandlerWithResponse(
        [this](const httplib::Request& req, httplib::Response& res) {
          // Handled: httplib then sizes the body it would otherwise leave out.
          if (!explain_rejection(req, res)) return httplib::Server::HandlerResponse::Unhandled;
          // A head the server could not read, or one past its caps, ends its
          // connection; what the client is still sending is read and dropped
          // a moment first, so that it reads this answer.
          if (res.status == 400 || res.status == 414 || res.status == 431) end_after_answer(req, res);
          return httplib::Server::HandlerResponse::Handled;
        }));
    // Only SO_REUSEADDR: SO_REUSEPORT would let a second instance bind our
    // port beside us and take half of the page's requests.
    // No Nagle delay: httplib writes a reply's head and body separately, and
    // the body would otherwise wait for the client's delayed ACK of the head
    // (some 40 ms per call). Accepted connections inherit it.
    server.set_socket_options([](socket_t sock) {
      int yes = 1;
      ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
      ::setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
    });
    // The library holds only a Content-Length to this, never a chunked
    // body: our own cap (admit, serve_call) holds for every body.
    server.set_payload_max_length(max_call_bytes);
    track_answers();
    server.Get(std::string(kBridgePath), [this](const auto& req, auto& res) { serve_bridge(req, res); });
    server.Get("/events", [this](const auto& req, auto& res) { serve_events(req, res); });
    server.Post(R"(/ipc/([\s\S]+))",
                [this](const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& reader) {
                  serve_call(req, res, reader);
                });
    server.Get(".*", [this](const auto& req, auto& res) { serve_file(req, res); });
  }
};

Origin::Origin(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Origin::~Origin() { stop(); }

Result<std::unique_ptr<Origin>> Origin::start(Options options) {
  if (sodium_init() < 0) return err("cannot initialise libsodium");
  auto impl = std::make_unique<Impl>(options);
  impl->routes();
  if (auto bound = impl->bind(options); !bound) return err(bound.error());
  auto* raw = impl.get();
  auto ended = std::make_shared<std::atomic<bool>>(false);
  auto listener = threads::start([raw, ended] {
    raw->server.listen_after_bind();
    *ended = true;
  });
  if (!listener) return err(fmt::format("could not serve on {}:{}: {}", kLoopback, impl->port, listener.error()));
  impl->listener = std::move(listener).value();
  // stop() before the loop runs would be lost and leave the thread listening.
  while (!raw->server.is_running() && !*ended) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  if (*ended) {
    impl->listener.join();
    return err(fmt::format("could not serve on {}:{}", kLoopback, impl->port));
  }
  return std::unique_ptr<Origin>(new Origin(std::move(impl)));
}

int Origin::port() const { return impl_->port; }

std::string Origin::url() const { return fmt::format("http://{}/", impl_->host()); }

std::string Origin::url_with_token() const { return fmt::format("http://{}/?k={}", impl_->host(), impl_->token); }

std::string Origin::key() const { return impl_->key; }

std::optional<std::string> Origin::file(std::string_view key) const {
  if (auto bytes = impl_->assets.find(key)) return *bytes;
  return std::nullopt;
}

void Origin::set_handler(CommandHandler* handler) { impl_->set_handler(handler); }

void Origin::emit(std::string_view event, std::string payload_json) { impl_->events.emit(event, payload_json); }

void Origin::stop() { impl_->stop(); }

std::size_t Origin::calls_waiting() const { return impl_->order.waiting() + impl_->waiting_for_handler.load(); }

}  // namespace zuvod::shell
