/*
 * Passes HTTP requests and address checks on to a backend that lives in a separately loaded
 * module. backend() looks for that module from the running program's own path, loads it under a
 * process-wide lock and keeps the pointer once that succeeds. A Client opens its pool from the
 * backend at its first request, under a lock of its own, and runs the transfer after letting that
 * lock go. parse_url reaches the backend the same way, so host_of and may_carry_secret depend on
 * the module too, while reason_phrase does not.
 */
#include "platform/http.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <mutex>
#include <system_error>

#include <fmt/format.h>

#include "platform/http_module.h"
#include "platform/loader.h"

#ifndef ZUVOD_NET_MODULE_DIR
#define ZUVOD_NET_MODULE_DIR "../lib/zadid-ize"
#endif

namespace zuvod::http {

namespace fs = std::filesystem;

namespace {

std::string lower(std::string_view text) {
  std::string out(text);
  // Taken as unsigned char because tolower accepts no negative value but EOF: byte 0xC3 in a
  // signed char would arrive as -61.
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

struct LoadedModule {
  std::mutex mutex;
  const Backend* backend = nullptr;
};

// A function-local static is built at first use, and the language makes that happen once even when
// several threads arrive together.
LoadedModule& loaded_module() {
  static LoadedModule loaded;
  return loaded;
}

// The backend, loading the module on first use; a failure is not kept, so
// a module put in place later is found.
Result<const Backend*> backend() {
  LoadedModule& loaded = loaded_module();
  // Held through the whole load, so threads that make their first request together wait for one
  // load instead of each starting their own.
  std::lock_guard<std::mutex> lock(loaded.mutex);
  if (loaded.backend) return loaded.backend;
  std::error_code ec;
  // On Linux this link names the running executable, so the search does not depend on the working
  // directory or on how the program was started.
  const fs::path program = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return err(fmt::format("找不到程序所在的文件夹：{}", ec.message()));
  auto opened = open_backend(net_module_candidates(program));
  if (opened) loaded.backend = *opened;
  return opened;
}

}  // namespace

std::vector<fs::path> net_module_candidates(const fs::path& program) {
  return loader::candidates(program, ZUVOD_NET_MODULE_FILE, ZUVOD_NET_MODULE_DIR);
}

Result<const Backend*> open_backend(const std::vector<fs::path>& candidates) {
  auto entry = loader::load_entry(candidates, ZUVOD_NET_ENTRY);
  // The loader knows the entry only as an untyped address; the cast gives it the signature both
  // sides share through http_module.h, and the call yields the backend.
  if (entry) return reinterpret_cast<ZuvodNetEntry>(*entry)();
  const auto& failure = entry.error();
  switch (failure.kind) {
    case loader::LoadFailure::Kind::unloadable:
      return err(fmt::format("网络模块加载不了：{}", failure.detail));
    case loader::LoadFailure::Kind::no_entry:
      return err(fmt::format("网络模块 {} 与程序不是同一版本（没有 {}）", failure.file.string(), ZUVOD_NET_ENTRY));
    // Leaves the switch for the return below, whose message lists the places tried.
    case loader::LoadFailure::Kind::missing:
      break;
  }
  return err(fmt::format("没有找到网络模块（找过 {}）", failure.tried_text("、")));
}

Status load_network() {
  TRY(backend());
  return {};
}

std::optional<UrlParts> parse_url(std::string_view url) {
  auto loaded = backend();
  if (!loaded) return std::nullopt;
  return (*loaded)->parse_url(url);
}

std::optional<std::string> Response::header(std::string_view name) const {
  // The argument may be in any case, but the stored names must already be lower case, as the
  // transport makes them. For a repeated header this gives the first value; the others are found
  // by walking `headers`.
  const std::string wanted = lower(name);
  for (const auto& [key, value] : headers)
    if (key == wanted) return value;
  return std::nullopt;
}

// The client's pool, opened at its first request.
struct Client::Shared {
  std::mutex mutex;
  std::unique_ptr<Pool> pool;
};

Result<std::shared_ptr<Client>> Client::make(const Options& options) {
  // The constructor is private, which std::make_shared could not call, so the object is made with
  // new.
  return std::shared_ptr<Client>(new Client(options, std::make_unique<Shared>()));
}

Client::Client(Options options, std::unique_ptr<Shared> shared)
    : options_(std::move(options)), shared_(std::move(shared)) {}

// Defined here, where Shared is a complete type; the unique_ptr in the header could not destroy it
// otherwise.
Client::~Client() = default;

Result<Response, Failure> Client::send(const Request& request, const CancelFn& cancelled) const {
  // With no chunk callback the backend gathers the body into the response.
  return stream(request, {}, {}, cancelled);
}

Result<Response, Failure> Client::stream(const Request& request, const HeadFn& on_head, const ChunkFn& on_chunk,
                                         const CancelFn& cancelled) const {
  const Pool* pool = nullptr;
  {
    // Covers only opening the pool. The transfer runs after the lock is released, so a long stream
    // does not hold up the client's other requests here.
    std::lock_guard<std::mutex> lock(shared_->mutex);
    if (!shared_->pool) {
      auto loaded = backend();
      // The pool stays null on failure, so the next request tries again.
      if (!loaded) return err_of(Failure{FailureKind::refused, std::move(loaded).error()});
      auto opened = (*loaded)->open_pool();
      if (!opened) return err_of(Failure{FailureKind::refused, std::move(opened).error()});
      shared_->pool = std::move(opened).value();
    }
    // Usable without the lock, since a pool once set is not replaced while the client lives. The
    // client has to outlive its running requests.
    pool = shared_->pool.get();
  }
  // An empty function becomes a null pointer, the backend's sign to collect the body.
  return pool->stream(options_, request, on_head, on_chunk ? &on_chunk : nullptr, cancelled);
}

std::optional<std::string> host_of(std::string_view url) {
  const auto parts = parse_url(url);
  if (!parts) return std::nullopt;
  const std::string scheme = lower(parts->scheme);
  // Compared after lowering, so a scheme written "HTTPS" passes and a host written "LocalHost"
  // comes back as "localhost".
  if (scheme != "http" && scheme != "https") return std::nullopt;
  if (!parts->host || parts->host->empty()) return std::nullopt;
  return lower(*parts->host);
}

bool may_carry_secret(std::string_view url) {
  const auto parts = parse_url(url);
  if (!parts) return false;
  // Comes before the scheme test, so user-info rules out an https address as well.
  if (parts->user || parts->password) return false;
  const std::string scheme = lower(parts->scheme);
  const auto host = host_of(url);
  if (!host) return false;
  if (scheme == "https") return true;
  return scheme == "http" && (*host == "localhost" || *host == "127.0.0.1" || *host == "[::1]");
}

// The views point at string literals, so they stay valid after the call. A code not listed, such
// as 299, gets the default text.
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
