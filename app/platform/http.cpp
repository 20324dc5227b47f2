/*
 * Performs blocking HTTP requests through libcurl and offers a few URL helpers. Client::stream
 * checks the request, sets up one easy handle for it, and lets libcurl call back into a Transfer
 * that gathers headers and body; send is the same call with the body collected in memory. Handles
 * of one Client share connections, DNS results and TLS sessions through Client::Shared, guarded by
 * its mutexes. Callbacks stop a transfer by returning an error value and leave the reason in the
 * Transfer, from which kind_of works out the failure. An HTTP error status is an ordinary
 * Response, not a Failure.
 */
#include "app/platform/http.h"

#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <mutex>

namespace zuvod::http {

namespace {

std::string lower(std::string_view text) {
  // The lambda takes unsigned char because std::tolower is undefined for negative values, which
  // bytes above 127 would be where char is signed.
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  // Line ends are stripped only at the back, where libcurl leaves the CRLF of each header line.
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n'))
    text.remove_suffix(1);
  return text;
}

void init_library_once() {
  // Concurrent first calls wait here until the one initialisation has finished, so no thread goes
  // on to use libcurl half set up.
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// A header name is a token and a value holds no line break or NUL, so no
// outside text can add a header or a second request.
bool header_is_clean(const std::pair<std::string, std::string>& header) {
  const auto& [name, value] = header;
  if (name.empty()) return false;
  // Refuses blanks, control characters, the colon and all non-ASCII bytes in the name. Values are
  // held to less, so UTF-8 text in a value passes.
  for (unsigned char c : name)
    if (c <= 32 || c >= 127 || c == ':') return false;
  for (unsigned char c : value)
    if (c == '\r' || c == '\n' || c == '\0') return false;
  return true;
}

// Owns a libcurl URL handle and must not be copied, or the handle would be freed twice. If the
// handle could not be allocated, parse returns false, and part is meant to be called only after a
// successful parse.
struct Url {
  CURLU* handle = curl_url();
  ~Url() { curl_url_cleanup(handle); }

  bool parse(std::string_view text) {
    if (!handle) return false;
    // A string_view need not end in NUL, which libcurl requires.
    std::string copy(text);
    // With no flags libcurl does not guess a missing scheme, so a bare host name fails to parse.
    return curl_url_set(handle, CURLUPART_URL, copy.c_str(), 0) == CURLUE_OK;
  }
  std::optional<std::string> part(CURLUPart which) const {
    char* value = nullptr;
    if (curl_url_get(handle, which, &value, 0) != CURLUE_OK || !value) return std::nullopt;
    // The text belongs to libcurl and has to be copied before it is freed.
    std::string out(value);
    curl_free(value);
    return out;
  }
};

// What one transfer collects while libcurl calls back into it.
struct Transfer {
  // The callbacks are borrowed from the arguments of stream, which outlive the transfer because
  // curl_easy_perform blocks.
  const HeadFn* on_head = nullptr;
  const ChunkFn* on_chunk = nullptr;
  const CancelFn* cancelled = nullptr;
  CURL* easy = nullptr;
  // Zero means no limit.
  std::size_t max_body = 0;
  std::size_t received = 0;
  bool head_told = false;
  // These two flags keep the reason for an abort; libcurl itself only reports that a callback
  // failed.
  bool too_large = false;
  bool stopped = false;
  Response response;

  // Runs once, at the first piece of the body or, for a response without one, after the transfer.
  // Waiting until then skips interim responses, whose headers have been cleared by that time.
  void tell_head() {
    if (head_told) return;
    head_told = true;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &response.status);
    if (on_head && *on_head) (*on_head)(response.status, response.headers);
  }
};

size_t on_header_line(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::string_view line(data, size * count);
  if (line.rfind("HTTP/", 0) == 0) {
    t->response.headers.clear();  // a new block (after a 100 Continue)
  } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
    // Splits at the first colon, so later colons stay in the value: "Content-Type: text/html" is
    // stored as "content-type" and "text/html". Lower-case names are what Response::header relies
    // on. The blank line that ends the block has no colon and is ignored.
    t->response.headers.emplace_back(lower(trim(line.substr(0, colon))), std::string(trim(line.substr(colon + 1))));
  }
  return size * count;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t n = size * count;
  // The head is announced before the size check, so the caller learns the status even if the first
  // piece is already too large.
  t->tell_head();
  t->received += n;
  // Counts over all pieces, and exactly max_body still passes. With a limit of 10, pieces of 6 and
  // 5 bytes stop at 11; the first has been delivered by then and the second is not.
  if (t->max_body && t->received > t->max_body) {
    t->too_large = true;
    // Returning a count other than n makes libcurl end the transfer with a write error.
    return 0;
  }
  std::string_view chunk(data, n);
  // When a chunk callback is given, the body goes there alone and Response::body stays empty.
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

// libcurl calls this during the transfer and also while it waits, so a cancel takes effect even
// when no data arrives. A nonzero result aborts the transfer.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(user);
  if (t->cancelled && *t->cancelled && (*t->cancelled)()) {
    t->stopped = true;
    return 1;
  }
  return 0;
}

FailureKind kind_of(CURLcode code, const Transfer& t) {
  // The flags come before the code: an abort from on_body arrives as a write error, which the
  // switch would report as receive.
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
      // Once the head has been told the server is already answering, so a late send error counts
      // as a broken response and not as an unsent request.
      return t.head_told ? FailureKind::receive : FailureKind::send;
    case CURLE_OPERATION_TIMEDOUT:
      return FailureKind::timeout;
    // Comes from CURLOPT_MAXFILESIZE_LARGE when the announced length is over the limit, before
    // on_body has seen anything.
    case CURLE_FILESIZE_EXCEEDED:
      return FailureKind::too_large;
    case CURLE_ABORTED_BY_CALLBACK:
      return FailureKind::cancelled;
    default:
      return FailureKind::receive;
  }
}

Failure refused(std::string text) { return Failure{FailureKind::refused, std::move(text)}; }

// Frees the handle and the header list on every way out of stream. libcurl does not copy the list,
// so it has to live until the transfer is over.
struct EasyHandle {
  CURL* easy = curl_easy_init();
  curl_slist* headers = nullptr;
  ~EasyHandle() {
    curl_slist_free_all(headers);
    if (easy) curl_easy_cleanup(easy);
  }
};

}  // namespace

std::optional<std::string> Response::header(std::string_view name) const {
  const std::string wanted = lower(name);
  // Stored names are already lower case, so only the wanted one is converted. If a header repeats,
  // the first one is returned.
  for (const auto& [key, value] : headers)
    if (key == wanted) return value;
  return std::nullopt;
}

struct Client::Shared {
  CURLSH* share = curl_share_init();
  // One mutex for each kind of shared data, because libcurl may hold locks for different kinds at
  // the same time.
  std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;

  ~Shared() {
    if (share) curl_share_cleanup(share);
  }

  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
    static_cast<Shared*>(user)->locks[static_cast<size_t>(data)].lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* user) {
    static_cast<Shared*>(user)->locks[static_cast<size_t>(data)].unlock();
  }
};

Result<std::shared_ptr<Client>> Client::make(const Options& options) {
  init_library_once();
  auto shared = std::make_unique<Shared>();
  if (!shared->share) return err_of(std::string("curl_share_init failed"));
  CURLSHcode code = curl_share_setopt(shared->share, CURLSHOPT_LOCKFUNC, &Shared::lock);
  if (code == CURLSHE_OK) code = curl_share_setopt(shared->share, CURLSHOPT_UNLOCKFUNC, &Shared::unlock);
  // The callbacks get this raw address back. It stays valid when ownership moves to the Client,
  // since the Shared object itself does not move on the heap.
  if (code == CURLSHE_OK) code = curl_share_setopt(shared->share, CURLSHOPT_USERDATA, shared.get());
  // Sharing is switched on only after the lock functions are in place. Each step is skipped once
  // an earlier one has failed, so `code` keeps the first error.
  for (auto data : {CURL_LOCK_DATA_CONNECT, CURL_LOCK_DATA_DNS, CURL_LOCK_DATA_SSL_SESSION})
    if (code == CURLSHE_OK) code = curl_share_setopt(shared->share, CURLSHOPT_SHARE, data);
  if (code != CURLSHE_OK) return err_of(std::string(curl_share_strerror(code)));
  return std::shared_ptr<Client>(new Client(options, std::move(shared)));
}

Client::Client(Options options, std::unique_ptr<Shared> shared)
    : options_(std::move(options)), shared_(std::move(shared)) {}

// Defined here because destroying the unique_ptr needs the complete Shared type.
Client::~Client() = default;

Result<Response, Failure> Client::send(const Request& request, const CancelFn& cancelled) const {
  return stream(request, {}, {}, cancelled);
}

Result<Response, Failure> Client::stream(const Request& request, const HeadFn& on_head, const ChunkFn& on_chunk,
                                         const CancelFn& cancelled) const {
  Url url;
  if (!url.parse(request.url)) return err_of(refused("不是有效的网址"));
  const std::string scheme = lower(url.part(CURLUPART_SCHEME).value_or(""));
  if (scheme != "http" && scheme != "https") return err_of(refused("只支持 http 和 https 网址"));
  // All checks up to here run before any network use, and their failures are reported as refused.
  if (!std::all_of(request.headers.begin(), request.headers.end(), header_is_clean))
    return err_of(refused("请求头里有不允许的字符"));

  EasyHandle h;
  if (!h.easy) return err_of(refused("curl_easy_init failed"));
  CURL* e = h.easy;
  Transfer t;
  t.easy = e;
  t.on_head = &on_head;
  // An empty callback becomes a null pointer, which tells on_body to collect the body instead.
  t.on_chunk = on_chunk ? &on_chunk : nullptr;
  t.cancelled = &cancelled;
  t.max_body = options_.max_body;

  char errbuf[CURL_ERROR_SIZE] = {0};
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(e, CURLOPT_SHARE, shared_->share);
  curl_easy_setopt(e, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  // Redirects are handed back as 3xx responses, so the request's headers are never repeated to
  // another host without the caller's decision.
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
  // Keeps libcurl from using signals for timeouts, which would be unsound in a program with
  // several threads.
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options_.connect_timeout.count()));
  curl_easy_setopt(e, CURLOPT_TIMEOUT_MS,
                   static_cast<long>(request.total_timeout.value_or(options_.total_timeout).count()));
  // This option counts in seconds, unlike the two timeouts above, which are in milliseconds.
  curl_easy_setopt(e, CURLOPT_MAXAGE_CONN, static_cast<long>(options_.max_idle.count()));
  curl_easy_setopt(e, CURLOPT_TCP_KEEPALIVE, 1L);
  curl_easy_setopt(e, CURLOPT_TCP_KEEPIDLE, static_cast<long>(options_.keepalive_idle.count()));
  curl_easy_setopt(e, CURLOPT_TCP_KEEPINTVL, static_cast<long>(options_.keepalive_idle.count()));
  // Stops early when the server announces its length; on_body covers responses that announce none.
  if (options_.max_body) curl_easy_setopt(e, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(options_.max_body));
  if (!options_.ca_file.empty()) curl_easy_setopt(e, CURLOPT_CAINFO, options_.ca_file.c_str());
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &on_header_line);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &on_body);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, &t);
  // libcurl calls the progress function only when this is off; without it, cancelling would not
  // work.
  curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, &on_progress);
  curl_easy_setopt(e, CURLOPT_XFERINFODATA, &t);

  const std::string method = request.method;
  // POST, PUT and PATCH count as having a body even when it is empty, so that a length of 0 is
  // sent. Any other method except HEAD has one only if the request brings it.
  const bool with_body = !request.body.empty() || method == "POST" || method == "PUT" || method == "PATCH";
  if (method == "HEAD") {
    curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
  } else if (method != "GET" || with_body) {
    if (with_body) {
      // The explicit size lets the body contain NUL bytes. POSTFIELDS does not copy the data, so
      // request.body must stay unchanged until the transfer ends.
      curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
      curl_easy_setopt(e, CURLOPT_POSTFIELDS, request.body.data());
    }
    // Setting POSTFIELDS turns the request into a POST, so any other method name has to be put
    // back here, even GET when it carries a body.
    if (method != "POST") curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, method.c_str());
  }
  // No "Expect: 100-continue" round trip for larger bodies.
  h.headers = curl_slist_append(h.headers, "Expect:");
  for (const auto& [name, value] : request.headers) {
    // libcurl takes "Name:" without a value as an order to remove that header; "Name;" is its form
    // for sending the header empty.
    const std::string line = value.empty() ? name + ";" : name + ": " + value;
    h.headers = curl_slist_append(h.headers, line.c_str());
  }
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, h.headers);

  const CURLcode code = curl_easy_perform(e);
  if (code != CURLE_OK) {
    // The buffer holds the more specific message when libcurl wrote one; otherwise the general
    // text for the code is used.
    std::string text = errbuf[0] ? std::string(errbuf) : std::string(curl_easy_strerror(code));
    return err_of(Failure{kind_of(code, t), std::move(text)});
  }
  // A response without a body, such as a 204 or the answer to HEAD, never reaches on_body, so its
  // status is read and its head announced here.
  t.tell_head();
  return std::move(t.response);
}

// Gives the host in lower case without its port, and nothing for schemes other than http and
// https. An IPv6 host keeps its square brackets.
std::optional<std::string> host_of(std::string_view url) {
  Url parsed;
  if (!parsed.parse(url)) return std::nullopt;
  const std::string scheme = lower(parsed.part(CURLUPART_SCHEME).value_or(""));
  if (scheme != "http" && scheme != "https") return std::nullopt;
  auto host = parsed.part(CURLUPART_HOST);
  if (!host || host->empty()) return std::nullopt;
  return lower(*host);
}

bool may_carry_secret(std::string_view url) {
  Url parsed;
  if (!parsed.parse(url)) return false;
  // A URL that already carries a user name or password is refused, whatever its scheme and host.
  if (parsed.part(CURLUPART_USER) || parsed.part(CURLUPART_PASSWORD)) return false;
  const std::string scheme = lower(parsed.part(CURLUPART_SCHEME).value_or(""));
  const auto host = host_of(url);
  if (!host) return false;
  if (scheme == "https") return true;
  // Plain http is accepted only for these three loopback spellings, compared exactly; other
  // loopback addresses or names under localhost do not match. host_of has already lower-cased the
  // name.
  return scheme == "http" && (*host == "localhost" || *host == "127.0.0.1" || *host == "[::1]");
}

// Works from the number alone, so it does not depend on the server sending a phrase, which HTTP/2
// does not do. Statuses not in the table, such as 299, get the default text.
std::string_view reason_phrase(long status) {
  switch (status) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 203: return "Non-Authoritative Information";
    case 204: return "No Content";
    case 205: return "Reset Content";
    case 206: return "Partial Content";
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 407: return "Proxy Authentication Required";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Payload Too Large";
    case 414: return "URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 418: return "I'm a teapot";
    case 421: return "Misdirected Request";
    case 422: return "Unprocessable Entity";
    case 423: return "Locked";
    case 424: return "Failed Dependency";
    case 425: return "Too Early";
    case 426: return "Upgrade Required";
    case 428: return "Precondition Required";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 451: return "Unavailable For Legal Reasons";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    case 506: return "Variant Also Negotiates";
    case 507: return "Insufficient Storage";
    case 508: return "Loop Detected";
    case 510: return "Not Extended";
    case 511: return "Network Authentication Required";
    default: return "<unknown status code>";
  }
}

}  // namespace zuvod::http
