// The loopback HTTP origin: serves the embedded front end to the web view or
// a browser and carries the page's command calls and the back end's events.
//
//   GET  /...                 the embedded files; unknown paths give the page
//   GET  /__shell/bridge.js   the page-side bridge (see bridge_js.h)
//   POST /ipc/{name}          one command call: 200 reply JSON, 400 rejection JSON
//   GET  /events              server-sent events, one per emit
//
// Every local process and web page can reach 127.0.0.1, and commands can
// delete or restore data, so every request must name our host (a page on
// another name could otherwise read our files or spend the token), and /ipc
// and /events answer 403 (and run nothing) unless the request also comes
// from our origin when it says and carries the per-process key cookie; /ipc
// also needs its X-Zuvod-Ipc header, and /events the fetch metadata of our
// own page's script (a page on another port is same-site and carries the
// cookie). Documents refuse to be framed. The bridge script is made per
// request: without the key cookie it is a keyless one that calls nothing.
// Nothing made here is compressed: on loopback that costs far more than it
// saves.
//
// Any local program can also open connections and hold them, so none may
// delay a command call: connections are read without a thread of their own
// (origin_server), so a silent or trickling one costs a socket and a small
// buffer; a request must arrive whole within a few seconds of its connection
// opening or of the previous answer, idle keep-alive connections are
// closed, and event streams are capped per page and overall (the oldest
// goes). Only requests with the key reach the workers that run calls and
// streams. A client without the key gets one answer per connection, only
// while few such answers are going out, and each within a bounded time; a
// file they ask for uncoded is decoded once for all of them. What the origin
// decides about a request (a refusal, the end of its connection) reaches
// only that request's own connection. Requests a client sends on one
// connection without waiting are answered in order.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/shell/assets.h"
#include "app/shell/host.h"
#include "core/result.h"

namespace zuvod::shell {

inline constexpr std::string_view kKeyCookie = "zuvod_key";
inline constexpr std::string_view kIpcHeader = "X-Zuvod-Ipc";

class Origin final : public EventSink {
 public:
  struct Options {
    // 0: the port remembered in data_dir, or a free one when that is taken
    // or none is remembered yet. Otherwise exactly this port, or start fails.
    int port = 0;
    // The key cookie's value: empty for a fresh random one. A given key (the
    // one a restarted run handed on) is taken only in the form this origin
    // makes keys in; anything else gives a fresh one.
    std::string key;
    // Where the port is remembered; empty: nowhere.
    std::filesystem::path data_dir;
    // Not owned; must outlive the origin. May be given later (set_handler):
    // calls that arrive before wait for it.
    CommandHandler* handler = nullptr;
    EmbeddedAssets assets;
    // Events held for one /events client before it counts as fallen behind.
    std::size_t event_queue_limit = 1024;
    // The largest command call body; a larger one is refused (413).
    std::size_t max_call_bytes = 64u << 20;
    // How long a page's call waits for an earlier-numbered one that has not come.
    std::chrono::milliseconds missing_call_wait{2000};
    // Answers to clients without the key that may go out at once, and the
    // longest one may take before its connection is ended. A browser on a
    // spent address fetches a few files in moments; a client reading a file
    // 8 KB every 2 s would hold its answer for minutes.
    std::size_t keyless_answers = 32;
    std::chrono::milliseconds keyless_answer_time{20'000};
  };

  // Binds 127.0.0.1 and starts serving before it returns.
  static Result<std::unique_ptr<Origin>> start(Options options);

  Origin(const Origin&) = delete;
  Origin& operator=(const Origin&) = delete;
  ~Origin() override;  // stops

  int port() const;
  // "http://127.0.0.1:PORT/"
  std::string url() const;
  // "http://127.0.0.1:PORT/?k=TOKEN": the first request with it gets the key
  // cookie and a redirect to "/"; the token is spent once that answer was
  // written whole to its connection (origin_token).
  std::string url_with_token() const;
  // The value of the key cookie, for a web view that sets the cookie itself.
  std::string key() const;

  // An embedded file's bytes, exactly as served for that key (e.g.
  // "/favicon.svg"); nothing when absent or corrupt.
  std::optional<std::string> file(std::string_view key) const;

  void set_handler(CommandHandler* handler);

  // Queues the event for every /events client; never blocks.
  void emit(std::string_view event, std::string payload_json) override;

  // Stops serving: waiting calls get 503, event streams end. Idempotent.
  void stop();

  // Calls held back, until the calls before them have started or until
  // there is a handler (diagnostics).
  std::size_t calls_waiting() const;

  struct Impl;

 private:
  explicit Origin(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace zuvod::shell
