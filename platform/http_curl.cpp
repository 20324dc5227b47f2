// The network module's transport: libcurl behind the Pool and Backend of
// http_module.h. Built into zadid-ize-net.so only (never into the program),
// which shows nothing but its entry.
#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <mutex>

#include "platform/http_module.h"

namespace zuvod::http {

namespace {

std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  // Header lines arrive from libcurl with their line ending, so the right end also loses CR and
  // LF.
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n'))
    text.remove_suffix(1);
  return text;
}

// A header name is a token and a value holds no line break or NUL, so no
// outside text can add a header or a second request.
bool header_is_clean(const std::pair<std::string, std::string>& header) {
  const auto& [name, value] = header;
  if (name.empty()) return false;
  for (unsigned char c : name)
    if (c <= 32 || c >= 127 || c == ':') return false;
  for (unsigned char c : value)
    if (c == '\r' || c == '\n' || c == '\0') return false;
  return true;
}

// Owns one libcurl URL handle for the length of a check. The handle is null when memory runs out;
// parse then fails, and the cleanup call accepts null.
struct Url {
  CURLU* handle = curl_url();
  ~Url() { curl_url_cleanup(handle); }

  bool parse(std::string_view text) {
    if (!handle) return false;
    std::string copy(text);
    // With no flags libcurl does not guess a scheme, so text without one is rejected instead of
    // being read as http.
    return curl_url_set(handle, CURLUPART_URL, copy.c_str(), 0) == CURLUE_OK;
  }
  std::optional<std::string> part(CURLUPart which) const {
    char* value = nullptr;
    // A part the address lacks comes back as an error code and becomes nullopt. Flags of 0 also
    // mean that no default port is filled in.
    if (curl_url_get(handle, which, &value, 0) != CURLUE_OK || !value) return std::nullopt;
    std::string out(value);
    // The string belongs to libcurl's allocator and must go back through curl_free once copied.
    curl_free(value);
    return out;
  }
};

// What one transfer collects while libcurl calls back into it.
struct Transfer {
  const HeadFn* on_head = nullptr;
  // Null means the body is collected in `response`; otherwise each piece goes to the callback and
  // the collected body stays empty.
  const ChunkFn* on_chunk = nullptr;
  const CancelFn* cancelled = nullptr;
  CURL* easy = nullptr;
  std::size_t max_body = 0;
  std::size_t received = 0;
  bool head_told = false;
  // This flag and `stopped` record why a callback broke off the transfer, which libcurl's own
  // result code does not tell apart.
  bool too_large = false;
  bool stopped = false;
  Response response;

  void tell_head() {
    if (head_told) return;
    // Set before the callback runs, so a head is announced at most once although both on_body and
    // the end of the transfer call this.
    head_told = true;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &response.status);
    if (on_head && *on_head) (*on_head)(response.status, response.headers);
  }
};

// libcurl hands over one complete header line per call. "X-Time: 12:30" is split at its first
// colon into "x-time" and "12:30"; the blank line that ends a block has no colon and is dropped.
// Returning fewer bytes than given would abort the transfer.
size_t on_header_line(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::string_view line(data, size * count);
  if (line.rfind("HTTP/", 0) == 0) {
    t->response.headers.clear();  // a new block (after a 100 Continue)
  } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
    t->response.headers.emplace_back(lower(trim(line.substr(0, colon))), std::string(trim(line.substr(colon + 1))));
  }
  return size * count;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t n = size * count;
  // The first body bytes prove that the final header block is complete, so `on_head` sees the
  // whole head before any chunk.
  t->tell_head();
  t->received += n;
  // Counted on the bytes received, so it also holds when no length was announced. With a cap of
  // 10, pieces of 6 and 6 bring the sum to 12 and the second is refused undelivered; exactly 10 is
  // allowed.
  if (t->max_body && t->received > t->max_body) {
    t->too_large = true;
    // Any count other than `n` makes libcurl stop with a write error; kind_of reads the flag to
    // name the real cause.
    return 0;
  }
  std::string_view chunk(data, n);
  if (t->on_chunk) {
    if (!(*t->on_chunk)(chunk)) {
      t->stopped = true;
      return 0;
    }
  } else {
    t->response.body.append(chunk);
  }
  return n;
}

// libcurl calls this regularly, even while no data moves, though then perhaps only about once a
// second, so a cancel may take that long to be noticed.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(user);
  // The function itself is tested as well as the pointer, since calling an empty std::function
  // throws.
  if (t->cancelled && *t->cancelled && (*t->cancelled)()) {
    t->stopped = true;
    return 1;
  }
  return 0;
}

FailureKind kind_of(CURLcode code, const Transfer& t, bool connected) {
  // The flags go first: a body cut off by on_body ends as a write error, which the switch would
  // otherwise report as `receive`.
  if (t.too_large) return FailureKind::too_large;
  if (t.stopped) return FailureKind::cancelled;
  switch (code) {
    case CURLE_URL_MALFORMAT:
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_BAD_FUNCTION_ARGUMENT:
      return FailureKind::refused;
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
      return FailureKind::connect;
    case CURLE_SEND_ERROR:
      // Once the head has been reported the server has answered, so this no longer counts as a
      // failure before any answer.
      return t.head_told ? FailureKind::receive : FailureKind::send;
    case CURLE_OPERATION_TIMEDOUT:
      // Time that ran out before a connection stood is a failure to connect.
      return connected ? FailureKind::timeout : FailureKind::connect;
    // Raised by libcurl itself when the announced length is over the cap, before on_body sees a
    // byte.
    case CURLE_FILESIZE_EXCEEDED:
      return FailureKind::too_large;
    case CURLE_ABORTED_BY_CALLBACK:
      return FailureKind::cancelled;
    default:
      return FailureKind::receive;
  }
}

Failure refused(std::string text) { return Failure{FailureKind::refused, std::move(text)}; }

// Owns the handle and its header list, so each return path of stream frees both. The list must
// live until the transfer is over, because libcurl does not copy it.
struct EasyHandle {
  CURL* easy = curl_easy_init();
  curl_slist* headers = nullptr;
  ~EasyHandle() {
    curl_slist_free_all(headers);
    if (easy) curl_easy_cleanup(easy);
  }
};

// Connections, name look-ups and TLS sessions shared by one client's
// requests, each kind under its own lock.
class CurlPool final : public Pool {
 public:
  CurlPool() = default;
  // Runs before the members are destroyed. That order matters, because the cleanup calls back into
  // lock and unlock, which use `locks_`.
  ~CurlPool() override {
    if (share_) curl_share_cleanup(share_);
  }
  CurlPool(const CurlPool&) = delete;
  CurlPool& operator=(const CurlPool&) = delete;

  // Has to succeed before the first stream. Each step runs only while `code` is still good, so the
  // error returned is that of the first step that failed.
  Status set_up() {
    if (!share_) return err("curl_share_init failed");
    CURLSHcode code = curl_share_setopt(share_, CURLSHOPT_LOCKFUNC, &CurlPool::lock);
    if (code == CURLSHE_OK) code = curl_share_setopt(share_, CURLSHOPT_UNLOCKFUNC, &CurlPool::unlock);
    // libcurl keeps this address for the lock callbacks, so the pool must not move in memory;
    // copying is deleted and open_pool holds it on the heap.
    if (code == CURLSHE_OK) code = curl_share_setopt(share_, CURLSHOPT_USERDATA, this);
    for (auto data : {CURL_LOCK_DATA_CONNECT, CURL_LOCK_DATA_DNS, CURL_LOCK_DATA_SSL_SESSION})
      if (code == CURLSHE_OK) code = curl_share_setopt(share_, CURLSHOPT_SHARE, data);
    if (code != CURLSHE_OK) return err(std::string(curl_share_strerror(code)));
    return {};
  }

  Result<Response, Failure> stream(const Options& options, const Request& request, const HeadFn& on_head,
                                   const ChunkFn* on_chunk, const CancelFn& cancelled) const override;

 private:
  // The access argument is ignored, so shared and exclusive requests both take the plain mutex for
  // that kind of data.
  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
    static_cast<CurlPool*>(user)->locks_[static_cast<size_t>(data)].lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* user) {
    static_cast<CurlPool*>(user)->locks_[static_cast<size_t>(data)].unlock();
  }

  CURLSH* share_ = curl_share_init();
  // Indexed directly by curl_lock_data; CURL_LOCK_DATA_LAST is the end of that enum, so each kind
  // has a slot.
  std::array<std::mutex, CURL_LOCK_DATA_LAST> locks_;
};

// Checks the address and headers first, so those refusals happen before any traffic, then sets up
// a fresh easy handle and runs it to the end on the calling thread. The handle is new per request;
// what carries over between requests lives in `share_`.
Result<Response, Failure> CurlPool::stream(const Options& options, const Request& request, const HeadFn& on_head,
                                           const ChunkFn* on_chunk, const CancelFn& cancelled) const {
  Url url;
  if (!url.parse(request.url)) return err_of(refused("不是有效的网址"));
  const std::string scheme = lower(url.part(CURLUPART_SCHEME).value_or(""));
  if (scheme != "http" && scheme != "https") return err_of(refused("只支持 http 和 https 网址"));
  if (!std::all_of(request.headers.begin(), request.headers.end(), header_is_clean))
    return err_of(refused("请求头里有不允许的字符"));

  EasyHandle h;
  if (!h.easy) return err_of(refused("curl_easy_init failed"));
  CURL* e = h.easy;
  Transfer t;
  t.easy = e;
  t.on_head = &on_head;
  // A pointer to an empty function is treated like no pointer, so on_body never calls an empty
  // callback.
  t.on_chunk = on_chunk && *on_chunk ? on_chunk : nullptr;
  t.cancelled = &cancelled;
  t.max_body = options.max_body;

  char errbuf[CURL_ERROR_SIZE] = {0};
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(e, CURLOPT_SHARE, share_);
  curl_easy_setopt(e, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  // A 302 comes back to the caller as an ordinary response with its location header, and the
  // request's headers are not sent on to another address.
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
  // Keeps libcurl from using signals for time-outs, which do not mix with several threads.
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options.connect_timeout.count()));
  // A time-out in the request wins over the client's, even when it is 0, which libcurl takes as no
  // limit.
  curl_easy_setopt(e, CURLOPT_TIMEOUT_MS,
                   static_cast<long>(request.total_timeout.value_or(options.total_timeout).count()));
  curl_easy_setopt(e, CURLOPT_MAXAGE_CONN, static_cast<long>(options.max_idle.count()));
  curl_easy_setopt(e, CURLOPT_TCP_KEEPALIVE, 1L);
  curl_easy_setopt(e, CURLOPT_TCP_KEEPIDLE, static_cast<long>(options.keepalive_idle.count()));
  // With the default of 30 s, the first probe goes out after 30 s of silence and further ones
  // follow 30 s apart.
  curl_easy_setopt(e, CURLOPT_TCP_KEEPINTVL, static_cast<long>(options.keepalive_idle.count()));
  // Lets libcurl refuse early by the announced length; on_body covers answers that announce none.
  if (options.max_body) curl_easy_setopt(e, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(options.max_body));
  if (!options.ca_file.empty()) curl_easy_setopt(e, CURLOPT_CAINFO, options.ca_file.c_str());
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &on_header_line);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &on_body);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, &t);
  // The progress callback is off by default; without this line on_progress would never run and no
  // request could be cancelled through it.
  curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, &on_progress);
  curl_easy_setopt(e, CURLOPT_XFERINFODATA, &t);

  const std::string method = request.method;
  const bool with_body = !request.body.empty() || method == "POST" || method == "PUT" || method == "PATCH";
  if (method == "HEAD") {
    // Tells libcurl to expect no body. Sending HEAD merely as a custom method would leave it
    // waiting for one.
    curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
  } else if (method != "GET" || with_body) {
    if (with_body) {
      // Given explicitly because libcurl would otherwise measure the body with strlen and stop at
      // a NUL. The body is not copied, so `request` must stay alive until the transfer ends.
      curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
      curl_easy_setopt(e, CURLOPT_POSTFIELDS, request.body.data());
    }
    // POSTFIELDS turns the request into a POST, so another method has to be put back by name: a
    // GET with a body still says GET. A DELETE without a body also gets its name here.
    if (method != "POST") curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, method.c_str());
  }
  // No "Expect: 100-continue" round trip for larger bodies.
  h.headers = curl_slist_append(h.headers, "Expect:");
  for (const auto& [name, value] : request.headers) {
    // To libcurl "Name:" with nothing after it means removing that header, as done with Expect
    // above; "Name;" sends it with an empty value.
    const std::string line = value.empty() ? name + ";" : name + ": " + value;
    h.headers = curl_slist_append(h.headers, line.c_str());
  }
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, h.headers);

  const CURLcode code = curl_easy_perform(e);
  // Covers transfer failures only: a 404 or 500 is still CURLE_OK and is returned as a response.
  if (code != CURLE_OK) {
    // The buffer holds the detailed message when libcurl wrote one; otherwise the general text for
    // the code is used.
    std::string text = errbuf[0] ? std::string(errbuf) : std::string(curl_easy_strerror(code));
    curl_off_t connect_us = 0;
    const bool connected = curl_easy_getinfo(e, CURLINFO_CONNECT_TIME_T, &connect_us) == CURLE_OK && connect_us > 0;
    return err_of(Failure{kind_of(code, t, connected), std::move(text)});
  }
  // An answer without a body, such as a 204, never reaches on_body, so its status and head are
  // reported here. After a body this does nothing.
  t.tell_head();
  return std::move(t.response);
}

class CurlBackend final : public Backend {
 public:
  // libcurl's global set-up has to come before its other calls. Handles are made through this
  // object or its pools, so the constructor is early enough.
  CurlBackend() { curl_global_init(CURL_GLOBAL_DEFAULT); }

  Result<std::unique_ptr<Pool>> open_pool() const override {
    auto pool = std::make_unique<CurlPool>();
    // On failure this returns early, and the unique_ptr destroys the half-configured pool.
    TRY(pool->set_up());
    return std::unique_ptr<Pool>(std::move(pool));
  }

  std::optional<UrlParts> parse_url(std::string_view text) const override {
    Url url;
    if (!url.parse(text)) return std::nullopt;
    UrlParts parts;
    parts.scheme = url.part(CURLUPART_SCHEME).value_or("");
    parts.user = url.part(CURLUPART_USER);
    parts.password = url.part(CURLUPART_PASSWORD);
    parts.options = url.part(CURLUPART_OPTIONS);
    parts.host = url.part(CURLUPART_HOST);
    parts.port = url.part(CURLUPART_PORT);
    parts.path = url.part(CURLUPART_PATH);
    return parts;
  }
};

}  // namespace

}  // namespace zuvod::http

// C linkage keeps the symbol's name unmangled so it can be looked up by a plain string, and the
// visibility attribute exports it even when the module hides its symbols by default.
extern "C" __attribute__((visibility("default"))) const zuvod::http::Backend* zuvod_net_backend_v1() {
  // Made on the first call, after the module is fully loaded; never freed,
  // as the module is never unloaded.
  static const auto* backend = new zuvod::http::CurlBackend();
  return backend;
}
