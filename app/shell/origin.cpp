#include "app/shell/origin.h"

#include <brotli/decode.h>
#include <httplib.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sodium.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <unordered_map>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "app/shell/bridge_js.h"
#include "app/shell/port_file.h"
#include "platform/thread.h"

namespace zuvod::shell {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view kLoopback = "127.0.0.1";
constexpr std::size_t kKeyBytes = 32;  // 256 bits
constexpr auto kEventHeartbeat = std::chrono::seconds(15);
constexpr std::size_t kEventQueueBytes = 16u << 20;
constexpr std::size_t kMaxAssetBytes = 64u << 20;
constexpr std::size_t kMaxIdlePages = 256;
// Each open connection holds a worker; past this many, new ones queue.
constexpr std::size_t kMaxWorkers = 256;
// A worker with nothing to do for this long ends.
constexpr auto kWorkerLinger = std::chrono::seconds(3);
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
// A page keeps one event stream; a reload may briefly hold a second.
constexpr std::size_t kStreamsPerPage = 2;
constexpr std::size_t kMaxStreams = 16;

// ---- embedded files ----

// nullopt when the bytes are not a complete Brotli stream.
std::optional<std::string> brotli_decompress(std::span<const std::uint8_t> input) {
  std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> state(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
  if (!state) return std::nullopt;
  std::string out;
  const std::uint8_t* next_in = input.data();
  std::size_t avail_in = input.size();
  std::uint8_t buffer[64 * 1024];
  for (;;) {
    std::uint8_t* next_out = buffer;
    std::size_t avail_out = sizeof buffer;
    auto result = BrotliDecoderDecompressStream(state.get(), &avail_in, &next_in, &avail_out, &next_out, nullptr);
    out.append(reinterpret_cast<const char*>(buffer), sizeof buffer - avail_out);
    if (out.size() > kMaxAssetBytes) return std::nullopt;
    switch (result) {
      case BROTLI_DECODER_RESULT_SUCCESS:
        if (avail_in != 0) return std::nullopt;  // trailing bytes: not what was embedded
        return out;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT:
        continue;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT:  // truncated
      case BROTLI_DECODER_RESULT_ERROR:
        return std::nullopt;
    }
  }
}

using Bytes = std::shared_ptr<const std::string>;

// Decompressed on first request and kept: the page asks for the same few
// files on every load.
class AssetStore {
 public:
  explicit AssetStore(EmbeddedAssets assets) : assets_(assets) {}

  // The file's bytes, or null when the key is absent or its bytes are corrupt.
  Bytes find(std::string_view key) {
    std::lock_guard lock(mutex_);
    if (auto hit = cache_.find(key); hit != cache_.end()) return hit->second;
    Bytes bytes;
    for (const auto& file : assets_.files) {
      if (file.path != key) continue;
      if (auto plain = brotli_decompress(file.brotli)) bytes = std::make_shared<const std::string>(std::move(*plain));
      break;
    }
    cache_.emplace(std::string(key), bytes);
    return bytes;
  }

  // The file's bytes as embedded (Brotli); empty when absent.
  std::span<const std::uint8_t> stored(std::string_view key) const {
    for (const auto& file : assets_.files) {
      if (file.path == key) return file.brotli;
    }
    return {};
  }

  // A validator of the file's bytes: they only change with the program.
  std::string etag(std::string_view key) {
    std::lock_guard lock(mutex_);
    if (auto hit = etags_.find(key); hit != etags_.end()) return hit->second;
    const auto bytes = stored(key);
    unsigned char digest[16];
    crypto_generichash(digest, sizeof digest, bytes.data(), bytes.size(), nullptr, 0);
    std::string tag(2 * sizeof digest + 1, '\0');
    sodium_bin2hex(tag.data(), tag.size(), digest, sizeof digest);
    tag.pop_back();
    // Weak: the same file goes out Brotli-coded or plain (and perhaps
    // coded again by the server), all equivalent.
    tag = fmt::format("W/\"{}\"", tag);
    etags_.emplace(std::string(key), tag);
    return tag;
  }

  std::span<const std::string_view> script_hashes() const { return assets_.script_hashes; }

 private:
  EmbeddedAssets assets_;
  std::mutex mutex_;
  std::map<std::string, Bytes, std::less<>> cache_;
  std::map<std::string, std::string, std::less<>> etags_;
};

std::string_view trim(std::string_view text);

// Whether an Accept-Encoding value admits `coding` (a q of 0 refuses it).
bool accepts_coding(std::string_view header, std::string_view coding) {
  while (!header.empty()) {
    auto end = header.find(',');
    auto item = trim(header.substr(0, end));
    header = end == std::string_view::npos ? std::string_view{} : header.substr(end + 1);
    auto semicolon = item.find(';');
    auto name = trim(item.substr(0, semicolon));
    if (name.size() != coding.size() ||
        !std::equal(name.begin(), name.end(), coding.begin(), [](char a, char b) {
          return std::tolower(static_cast<unsigned char>(a)) == b;
        })) {
      continue;
    }
    if (semicolon == std::string_view::npos) return true;
    auto params = trim(item.substr(semicolon + 1));
    if (!params.starts_with("q=") && !params.starts_with("Q=")) return true;
    return std::strtod(std::string(params.substr(2)).c_str(), nullptr) > 0;
  }
  return false;
}

// Whether an If-None-Match value names `tag` (weakly compared) or is "*".
bool names_tag(std::string_view header, std::string_view tag) {
  auto opaque = [](std::string_view t) { return t.starts_with("W/") ? t.substr(2) : t; };
  while (!header.empty()) {
    auto end = header.find(',');
    auto item = trim(header.substr(0, end));
    header = end == std::string_view::npos ? std::string_view{} : header.substr(end + 1);
    if (item == "*" || (!item.empty() && opaque(item) == opaque(tag))) return true;
  }
  return false;
}

struct Served {
  std::string key;
  Bytes bytes;
};

bool ends_with(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// The port never changes while we run, but the program does between launches
// on the same origin: files are revalidated rather than kept. The build names
// every file in its assets folder after its content, so a new program brings
// new names there, and the old ones never need asking about again.
std::string_view cache_control_for(std::string_view key) {
  return key.starts_with("/assets/") ? "max-age=31536000, immutable" : "no-cache";
}

// The page's own navigation relies on this: every unknown path yields the
// page document. `decoded_path` is already percent-decoded.
std::optional<Served> resolve(AssetStore& store, std::string_view decoded_path) {
  std::string_view path = decoded_path;
  if (ends_with(path, "/")) path.remove_suffix(1);
  std::string key = path.empty() ? "/index.html" : std::string(path);
  if (key.front() != '/') key.insert(key.begin(), '/');
  for (const std::string& candidate : {key, key + ".html", key + "/index.html", std::string("/index.html")}) {
    if (auto bytes = store.find(candidate)) return Served{candidate, std::move(bytes)};
  }
  return std::nullopt;
}

std::string content_type_for(std::string_view key) {
  static const std::pair<std::string_view, std::string_view> kTypes[] = {
      {".html", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".json", "application/json"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".ico", "image/x-icon"},
      {".jpg", "image/jpeg"},
      {".webp", "image/webp"},
      {".woff2", "font/woff2"},
      {".woff", "font/woff"},
      {".ttf", "font/ttf"},
      {".wasm", "application/wasm"},
      {".txt", "text/plain; charset=utf-8"},
      {".map", "application/json"},
  };
  for (const auto& [extension, type] : kTypes) {
    if (ends_with(key, extension)) return std::string(type);
  }
  return "application/octet-stream";
}

std::string security_policy(int port, std::span<const std::string_view> script_hashes) {
  std::string policy = fmt::format(
      "default-src 'self'; img-src 'self' data:; style-src 'self' 'unsafe-inline'; "
      "font-src 'self' data:; connect-src ipc: http://{}:{}; frame-ancestors 'none'; script-src 'self'",
      kLoopback, port);
  for (auto hash : script_hashes) {
    policy += ' ';
    policy += hash;
  }
  return policy;
}

std::size_t find_tag(const std::string& html, std::string_view name) {
  auto lower = [](char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); };
  for (std::size_t at = html.find('<'); at != std::string::npos; at = html.find('<', at + 1)) {
    if (html.size() - at < name.size() + 2) return std::string::npos;
    bool same = true;
    for (std::size_t i = 0; i < name.size() && same; ++i) same = lower(html[at + 1 + i]) == name[i];
    if (!same) continue;
    char after = html[at + 1 + name.size()];
    if (after == '>' || std::isspace(static_cast<unsigned char>(after)) || after == '/') return at;
  }
  return std::string::npos;
}

// Just after the opening tag `name`, or npos.
std::size_t after_tag(const std::string& html, std::string_view name) {
  auto at = find_tag(html, name);
  if (at == std::string::npos) return at;
  auto end = html.find('>', at);
  return end == std::string::npos ? end : end + 1;
}

std::string with_bridge(std::string html) {
  const std::string bridge = fmt::format(R"(<script src="{}"></script><meta name="zuvod-shell">)", kBridgePath);
  if (auto at = after_tag(html, "head"); at != std::string::npos) return html.insert(at, bridge);
  // No head of its own: the parser opens one for our elements, as long as
  // they come after the doctype (before it the page would go into quirks mode).
  for (std::string_view tag : {"html", "!doctype"}) {
    if (auto at = after_tag(html, tag); at != std::string::npos) return html.insert(at, bridge);
  }
  return bridge + html;
}

// ---- the security checks ----

std::string hex(const unsigned char* bytes, std::size_t size) {
  std::string out(size * 2 + 1, '\0');
  sodium_bin2hex(out.data(), out.size(), bytes, size);
  out.pop_back();
  return out;
}

std::string random_hex(std::size_t bytes) {
  std::vector<unsigned char> raw(bytes);
  randombytes_buf(raw.data(), raw.size());
  auto text = hex(raw.data(), raw.size());
  sodium_memzero(raw.data(), raw.size());
  return text;
}

// A key in the form random_hex gives: lowercase hex of kKeyBytes bytes.
bool made_here(std::string_view key) {
  return key.size() == kKeyBytes * 2 &&
         key.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

bool same_secret(std::string_view given, std::string_view secret) {
  return given.size() == secret.size() && !secret.empty() &&
         sodium_memcmp(given.data(), secret.data(), secret.size()) == 0;
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

bool has_key_cookie(const httplib::Request& req, std::string_view key) {
  bool found = false;
  const auto count = req.get_header_value_count("Cookie");
  for (std::size_t i = 0; i < count; ++i) {
    const std::string value = req.get_header_value("Cookie", i);
    std::string_view header = value;
    while (!header.empty()) {
      auto end = header.find(';');
      auto pair = trim(header.substr(0, end));
      header = end == std::string_view::npos ? std::string_view{} : header.substr(end + 1);
      auto eq = pair.find('=');
      if (eq == std::string_view::npos || trim(pair.substr(0, eq)) != kKeyCookie) continue;
      // Every candidate is compared, so the time taken tells nothing either.
      found = same_secret(trim(pair.substr(eq + 1)), key) || found;
    }
  }
  return found;
}

struct IpcTag {
  std::string page;
  std::uint64_t seq = 0;
};

// "PAGE.SEQ": PAGE a short id of letters, digits, '-' and '_'; SEQ from 1.
std::optional<IpcTag> parse_ipc_tag(std::string_view text) {
  auto dot = text.rfind('.');
  if (dot == std::string_view::npos) return std::nullopt;
  auto page = text.substr(0, dot);
  auto seq = text.substr(dot + 1);
  if (page.empty() || page.size() > 64) return std::nullopt;
  for (char c : page) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_') return std::nullopt;
  }
  if (seq.empty() || seq.size() > 15 || seq.front() == '0') return std::nullopt;
  IpcTag tag{std::string(page), 0};
  for (char c : seq) {
    if (c < '0' || c > '9') return std::nullopt;
    tag.seq = tag.seq * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return tag;
}

std::string json_string(std::string_view text) {
  return nlohmann::json(std::string(text)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// ---- call order ----

// The browser may deliver a page's parallel requests out of order; the
// commands must still start in the order the page made them (a save followed
// by a read must read what was saved). A call waits for the calls numbered
// before it to have started, and gives up on a missing number after a while,
// since that request may never come.
class CallOrder {
 public:
  explicit CallOrder(std::chrono::milliseconds missing_call_wait) : missing_call_wait_(missing_call_wait) {}

  class Turn {
   public:
    Turn(CallOrder* order, std::string page, std::uint64_t seq) : order_(order), page_(std::move(page)), seq_(seq) {}
    Turn(Turn&& other) noexcept : order_(std::exchange(other.order_, nullptr)), page_(std::move(other.page_)), seq_(other.seq_) {}
    Turn(const Turn&) = delete;
    Turn& operator=(const Turn&) = delete;
    Turn& operator=(Turn&&) = delete;
    ~Turn() { finish(); }
    // The call has started: the next one may go.
    void finish() {
      if (auto* order = std::exchange(order_, nullptr)) order->finish(page_, seq_);
    }

   private:
    CallOrder* order_;
    std::string page_;
    std::uint64_t seq_;
  };

  // Blocks until it is this call's turn; nullopt when the origin stops first.
  std::optional<Turn> wait_turn(const IpcTag& tag) {
    std::unique_lock lock(mutex_);
    auto& page = page_for(tag.page);
    if (tag.seq < page.next) return Turn(nullptr, tag.page, tag.seq);  // late or repeated: no one waits for it
    if (!page.present.insert(tag.seq).second) return Turn(nullptr, tag.page, tag.seq);
    ++waiting_;
    for (;;) {
      if (stopping_) break;
      if (page.next == tag.seq) {
        --waiting_;
        return Turn(this, tag.page, tag.seq);
      }
      if (page.present.contains(page.next)) {
        changed_.wait(lock);
        continue;
      }
      // The call numbered `next` has not arrived.
      if (page.missing_seq != page.next) {
        page.missing_seq = page.next;
        page.missing_since = Clock::now();
      }
      auto deadline = page.missing_since + missing_call_wait_;
      if (Clock::now() >= deadline) {
        page.next = *page.present.begin();
        advance(page);
        changed_.notify_all();
        continue;
      }
      changed_.wait_until(lock, deadline);
    }
    --waiting_;
    page.present.erase(tag.seq);
    return std::nullopt;
  }

  // A call refused before it could wait for its turn (too large, say) is
  // over: the calls after it must not wait for it.
  void skip(const IpcTag& tag) {
    std::lock_guard lock(mutex_);
    auto& page = page_for(tag.page);
    if (tag.seq < page.next || page.present.contains(tag.seq)) return;
    page.skipped.insert(tag.seq);
    advance(page);
    changed_.notify_all();
  }

  std::size_t waiting() const {
    std::lock_guard lock(mutex_);
    return waiting_;
  }

  void stop() {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    changed_.notify_all();
  }

 private:
  struct Page {
    std::uint64_t next = 1;
    std::set<std::uint64_t> present;  // arrived and not yet started
    std::set<std::uint64_t> skipped;  // refused ahead of their turn
    std::uint64_t missing_seq = 0;
    Clock::time_point missing_since;
  };

  Page& page_for(const std::string& id) {
    if (!pages_.contains(id) && pages_.size() >= kMaxIdlePages) {
      // Forgetting an idle page costs it at most one wait for a "missing"
      // number should it call again.
      std::erase_if(pages_, [](const auto& entry) { return entry.second.present.empty(); });
    }
    return pages_[id];
  }

  static void advance(Page& page) {
    page.skipped.erase(page.skipped.begin(), page.skipped.lower_bound(page.next));
    while (page.skipped.erase(page.next) == 1) ++page.next;
  }

  void finish(const std::string& id, std::uint64_t seq) {
    std::lock_guard lock(mutex_);
    auto found = pages_.find(id);
    if (found == pages_.end()) return;
    auto& page = found->second;
    page.present.erase(seq);
    if (page.next == seq) page.next = seq + 1;
    advance(page);
    changed_.notify_all();
  }

  const std::chrono::milliseconds missing_call_wait_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::unordered_map<std::string, Page> pages_;
  std::size_t waiting_ = 0;
  bool stopping_ = false;
};

// ---- answers ----

struct AnswerSlot {
  std::mutex mutex;
  std::condition_variable ready;
  std::optional<Answer> answer;
  bool abandoned = false;

  void set(Answer a) {
    std::lock_guard lock(mutex);
    if (answer || abandoned) return;  // a responder answers once
    answer = std::move(a);
    ready.notify_all();
  }
  void abandon() {
    std::lock_guard lock(mutex);
    if (answer) return;
    abandoned = true;
    ready.notify_all();
  }
};

// Lives as long as some copy of the responder; when the last copy goes
// without an answer, the waiting request learns it will never get one.
struct AnswerGuard {
  std::shared_ptr<AnswerSlot> slot;
  explicit AnswerGuard(std::shared_ptr<AnswerSlot> s) : slot(std::move(s)) {}
  AnswerGuard(const AnswerGuard&) = delete;
  AnswerGuard& operator=(const AnswerGuard&) = delete;
  ~AnswerGuard() { slot->abandon(); }
};

// ---- events ----

std::string sse_line_safe(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c != '\n' && c != '\r') out += c;
  }
  return out;
}

std::string sse_frame(std::string_view event, std::string_view payload) {
  if (payload.empty()) payload = "null";
  std::string frame = fmt::format("event: {}\n", sse_line_safe(event));
  // A payload written over several lines stays one event: the client joins
  // the data lines with "\n".
  while (true) {
    auto end = payload.find_first_of("\r\n");
    frame += "data: ";
    frame += payload.substr(0, end);
    frame += '\n';
    if (end == std::string_view::npos) break;
    if (payload[end] == '\r' && end + 1 < payload.size() && payload[end + 1] == '\n') ++end;
    payload.remove_prefix(end + 1);
  }
  frame += '\n';
  return frame;
}

struct Subscriber {
  std::string page;  // empty: a stream that named no page, a page of its own
  std::mutex mutex;
  std::condition_variable wake;
  std::deque<std::string> queue;
  std::size_t queued_bytes = 0;
  bool greeted = false;
  bool dropped = false;
};

class EventHub {
 public:
  explicit EventHub(std::size_t queue_limit) : queue_limit_(std::max<std::size_t>(queue_limit, 1)) {}

  // Each stream holds a connection and its worker for as long as it is
  // open, so their number is capped: a page past its share, or anyone past
  // the overall cap, ends the oldest stream (a browser whose page is still
  // there opens it again by itself).
  std::shared_ptr<Subscriber> subscribe(std::string page) {
    auto sub = std::make_shared<Subscriber>();
    sub->page = std::move(page);
    std::lock_guard lock(mutex_);
    if (!sub->page.empty()) {
      auto same_page = [&](const auto& other) { return other->page == sub->page; };
      while (static_cast<std::size_t>(std::count_if(subscribers_.begin(), subscribers_.end(), same_page)) >=
             kStreamsPerPage) {
        end_stream(std::find_if(subscribers_.begin(), subscribers_.end(), same_page));
      }
    }
    while (subscribers_.size() >= kMaxStreams) end_stream(subscribers_.begin());
    subscribers_.push_back(sub);
    return sub;
  }

  void unsubscribe(const std::shared_ptr<Subscriber>& sub) {
    std::lock_guard lock(mutex_);
    std::erase(subscribers_, sub);
  }

  void emit(std::string_view event, std::string_view payload) {
    if (stopping_) return;
    const std::string frame = sse_frame(event, payload);
    std::lock_guard lock(mutex_);
    for (const auto& sub : subscribers_) {
      std::lock_guard sub_lock(sub->mutex);
      if (sub->dropped) continue;
      if (sub->queue.size() >= queue_limit_ || sub->queued_bytes + frame.size() > kEventQueueBytes) {
        // Fallen behind: it is cut off rather than holding up the emitter;
        // the browser's EventSource connects again by itself.
        sub->dropped = true;
        sub->queue.clear();
        sub->queued_bytes = 0;
      } else {
        sub->queue.push_back(frame);
        sub->queued_bytes += frame.size();
      }
      sub->wake.notify_all();
    }
  }

  // The next text to send: the greeting, the queued events, or a heartbeat
  // comment after a quiet while; nullopt ends the stream.
  std::optional<std::string> next_chunk(Subscriber& sub) {
    std::unique_lock lock(sub.mutex);
    if (sub.dropped) return std::nullopt;
    if (!sub.greeted) {
      sub.greeted = true;
      return std::string(": connected\n\n");
    }
    sub.wake.wait_for(lock, kEventHeartbeat, [&] { return !sub.queue.empty() || sub.dropped || stopping_; });
    if (sub.dropped || stopping_) return std::nullopt;
    if (sub.queue.empty()) return std::string(": keep-alive\n\n");
    std::string out;
    for (auto& frame : sub.queue) out += frame;
    sub.queue.clear();
    sub.queued_bytes = 0;
    return out;
  }

  void stop() {
    stopping_ = true;
    std::lock_guard lock(mutex_);
    for (const auto& sub : subscribers_) {
      std::lock_guard sub_lock(sub->mutex);
      sub->wake.notify_all();
    }
  }

 private:
  // Under mutex_; the stream's writer sees `dropped` and ends the response.
  void end_stream(std::vector<std::shared_ptr<Subscriber>>::iterator at) {
    {
      std::lock_guard sub_lock((*at)->mutex);
      (*at)->dropped = true;
      (*at)->queue.clear();
      (*at)->queued_bytes = 0;
      (*at)->wake.notify_all();
    }
    subscribers_.erase(at);
  }

  const std::size_t queue_limit_;
  std::atomic<bool> stopping_ = false;
  std::mutex mutex_;
  std::vector<std::shared_ptr<Subscriber>> subscribers_;
};

// The connections the server holds: the sockets whose own address is our
// port (clients in this process, in tests, have ephemeral addresses of their
// own); `visit(fd, client_port)` for each. httplib does not hand them out.
template <class Visit>
void for_each_connection(int port, Visit visit) {
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", error)) {
    const std::string name = entry.path().filename().string();
    char* end = nullptr;
    const long fd = std::strtol(name.c_str(), &end, 10);
    if (end == name.c_str() || *end != '\0' || fd < 0) continue;
    struct stat info {};
    if (::fstat(static_cast<int>(fd), &info) != 0 || !S_ISSOCK(info.st_mode)) continue;
    sockaddr_in local{};
    socklen_t local_size = sizeof local;
    if (::getsockname(static_cast<int>(fd), reinterpret_cast<sockaddr*>(&local), &local_size) != 0 ||
        local.sin_family != AF_INET || ntohs(local.sin_port) != port ||
        local.sin_addr.s_addr != htonl(INADDR_LOOPBACK)) {
      continue;
    }
    sockaddr_in peer{};
    socklen_t peer_size = sizeof peer;
    if (::getpeername(static_cast<int>(fd), reinterpret_cast<sockaddr*>(&peer), &peer_size) != 0 ||
        peer.sin_family != AF_INET) {
      continue;  // the listening socket
    }
    visit(static_cast<int>(fd), static_cast<int>(ntohs(peer.sin_port)));
  }
}

// httplib's workers wait out the keep-alive timeout on an idle kept-alive
// connection without looking at whether the server stopped, and the listener
// joins them before it returns; a browser always holds a few such
// connections. Ending the read side of the idle ones wakes them at once.
// Not of a connection still answering: httplib then takes it for closed by
// the client and drops the answer.
template <class Busy>
void end_reading_idle_connections(int port, Busy busy) {
  for_each_connection(port, [&](int fd, int client_port) {
    if (!busy(client_port)) ::shutdown(fd, SHUT_RD);
  });
}

// Workers made when a connection finds none free, up to a cap, each ending
// after a quiet while: an idle program keeps none, and a connection that
// stays open (an event stream, a slow or idle client, a call that waits on
// the network) never makes another wait for a worker, as a fixed pool does.
class DemandPool final : public httplib::TaskQueue {
 public:
  DemandPool(std::size_t max_workers, std::function<void()> on_idle)
      : max_workers_(max_workers), on_idle_(std::move(on_idle)) {}

  void enqueue(std::function<void()> job) override {
    std::vector<std::thread> ended;
    {
      std::lock_guard lock(mutex_);
      ended.swap(ended_);
      jobs_.push_back(std::move(job));
      if (jobs_.size() > idle_ && workers_.size() < max_workers_) {
        const auto id = next_id_++;
        if (auto worker = threads::start([this, id] { work(id); }))
          workers_.emplace(id, std::move(worker).value());
        else
          ready_.notify_one();  // no new worker: the ones there are take it in turn
      } else {
        ready_.notify_one();
      }
    }
    for (auto& thread : ended) thread.join();
    on_idle_();
  }

  void shutdown() override {
    std::map<std::uint64_t, std::thread> workers;
    std::vector<std::thread> ended;
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
      ready_.notify_all();
      workers.swap(workers_);
    }
    for (auto& [id, thread] : workers) thread.join();
    {
      std::lock_guard lock(mutex_);
      ended.swap(ended_);
    }
    for (auto& thread : ended) thread.join();
  }

  // The listener calls this when no connection came for a while.
  void on_idle() override { on_idle_(); }

  std::size_t workers() const {
    std::lock_guard lock(mutex_);
    return workers_.size();
  }

 private:
  void work(std::uint64_t id) {
    std::unique_lock lock(mutex_);
    for (;;) {
      ++idle_;
      const bool woken = ready_.wait_for(lock, kWorkerLinger, [&] { return stopping_ || !jobs_.empty(); });
      --idle_;
      if (!jobs_.empty()) {
        auto job = std::move(jobs_.front());
        jobs_.pop_front();
        lock.unlock();
        job();
        lock.lock();
        continue;
      }
      if (stopping_ || !woken) break;
    }
    // Joined by the next enqueue or by shutdown; shutdown may have taken
    // this thread already.
    if (auto self = workers_.find(id); self != workers_.end()) {
      ended_.push_back(std::move(self->second));
      workers_.erase(self);
    }
  }

  const std::size_t max_workers_;
  const std::function<void()> on_idle_;
  mutable std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> jobs_;
  std::map<std::uint64_t, std::thread> workers_;
  std::vector<std::thread> ended_;
  std::uint64_t next_id_ = 0;
  std::size_t idle_ = 0;
  bool stopping_ = false;
};

// Every text we make goes out as it is. httplib would code a body set with
// set_content in whatever the client accepts (Brotli at its slowest setting
// for a browser), which on loopback costs far more than it saves: a large
// reply took seconds to compress. A body handed over by length is never coded.
void send_plain(httplib::Response& res, std::string body, const std::string& type) {
  if (body.empty()) {
    // Nothing to code; a provider of length 0 would go out without a length.
    res.set_content(std::move(body), type);
    return;
  }
  auto bytes = std::make_shared<const std::string>(std::move(body));
  const auto size = bytes->size();
  res.set_content_provider(size, type,
                           [bytes = std::move(bytes)](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                             return sink.write(bytes->data() + offset, length);
                           });
}

void answer_json(httplib::Response& res, int status, std::string body) {
  res.status = status;
  res.set_header("Cache-Control", "no-store");
  send_plain(res, std::move(body), "application/json");
}

}  // namespace

// ---- the origin ----

struct Origin::Impl {
  explicit Impl(Options options)
      : assets(options.assets),
        events(options.event_queue_limit),
        order(options.missing_call_wait),
        max_call_bytes(options.max_call_bytes),
        key(made_here(options.key) ? options.key : random_hex(kKeyBytes)),
        handler(options.handler) {}

  AssetStore assets;
  EventHub events;
  CallOrder order;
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
    if ((req.path == "/" || req.path.empty()) && req.has_param("k")) {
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
      send_plain(res, with_bridge(*served->bytes), content_type_for(served->key));
      return;
    }
    const std::string tag = assets.etag(served->key);
    res.set_header("ETag", tag);
    res.set_header("Vary", "Accept-Encoding");
    if (names_tag(req.get_header_value("If-None-Match"), tag)) {
      res.status = 304;
      return;
    }
    if (accepts_coding(req.get_header_value("Accept-Encoding"), "br")) {
      // The bytes as embedded: compressing the bundle again per request
      // cost seconds. A provider of known length goes out as it is.
      const auto stored = assets.stored(served->key);
      res.set_header("Content-Encoding", "br");
      res.set_content_provider(stored.size(), content_type_for(served->key),
                               [stored](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                                 return sink.write(reinterpret_cast<const char*>(stored.data() + offset), length);
                               });
      return;
    }
    // Plain, and as plain bytes: coding them again is for slow links, not
    // for loopback.
    serve_bytes(res, served->bytes, content_type_for(served->key));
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

  void serve_call(const httplib::Request& req, httplib::Response& res) {
    if (!trusted(req) || req.get_header_value_count(std::string(kIpcHeader).c_str()) != 1) return forbid(res);
    auto tag = parse_ipc_tag(req.get_header_value(std::string(kIpcHeader).c_str()));
    if (!tag) return forbid(res);
    const std::string name = req.matches[1];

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
      Call call{name, req.body.empty() ? std::string("{}") : req.body,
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
      return end_unanswered(req);
    }
    if (slot->answer) {
      auto body = slot->answer->json.empty() ? std::string("null") : std::move(slot->answer->json);
      return answer_json(res, slot->answer->ok ? 200 : 400, std::move(body));
    }
    if (slot->abandoned) {
      return answer_json(res, 500, json_string(fmt::format("Command {} was dropped without an answer", name)));
    }
    lock.unlock();
    unavailable(res);
  }

  // httplib writes an answer for every request it routed; with the
  // connection ended first, that answer goes nowhere.
  void end_unanswered(const httplib::Request& req) {
    for_each_connection(port, [&](int fd, int client_port) {
      if (client_port == req.remote_port) ::shutdown(fd, SHUT_RDWR);
    });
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
  Clock::time_point last_sweep;

  void track_answers() {
    server.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
      {
        std::lock_guard lock(answering_mutex);
        answering.insert(req.remote_port);
      }
      if (our_host(req)) return httplib::Server::HandlerResponse::Unhandled;
      forbid(res);
      return httplib::Server::HandlerResponse::Handled;
    });
    server.set_logger([this](const httplib::Request& req, const httplib::Response&) {
      std::lock_guard lock(answering_mutex);
      if (auto at = answering.find(req.remote_port); at != answering.end()) answering.erase(at);
      owing_since[req.remote_port] = Clock::now();
    });
  }

  // A connection that has owed us a whole request for too long is ended:
  // a client trickling its head in, or one holding a kept-alive connection
  // open, would otherwise keep a worker for as long as it likes.
  void sweep() {
    const auto now = Clock::now();
    std::lock_guard lock(answering_mutex);
    if (now - last_sweep < kSweepInterval / 2) return;
    last_sweep = now;
    std::map<int, Clock::time_point> still_owing;
    for_each_connection(port, [&](int fd, int client_port) {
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
    owing_since.swap(still_owing);
  }

  // Rejections the server makes before any route runs (a body over the
  // limit, a path too long, a malformed head) come with a text the page can
  // show, and a call refused so counts as over for the calls after it.
  // Whether it gave the answer its text.
  bool explain_rejection(const httplib::Request& req, httplib::Response& res) {
    if (!res.body.empty() || res.content_length_ != 0 || res.has_header("Content-Type")) return false;  // a route's answer
    if (req.path.starts_with("/ipc/") && trusted(req) && req.get_header_value_count(std::string(kIpcHeader).c_str()) == 1) {
      if (auto tag = parse_ipc_tag(req.get_header_value(std::string(kIpcHeader).c_str()))) order.skip(*tag);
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
          return explain_rejection(req, res) ? httplib::Server::HandlerResponse::Handled
                                             : httplib::Server::HandlerResponse::Unhandled;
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
    server.set_payload_max_length(max_call_bytes);
    track_answers();
    server.Get(std::string(kBridgePath), [this](const auto& req, auto& res) { serve_bridge(req, res); });
    server.Get("/events", [this](const auto& req, auto& res) { serve_events(req, res); });
    server.Post(R"(/ipc/([\s\S]+))", [this](const auto& req, auto& res) { serve_call(req, res); });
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
