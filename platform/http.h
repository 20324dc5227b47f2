// Outgoing HTTP: one client per peer kind (AI gateway, account service,
// update feed) whose connections are reused across requests, with the rules
// every outgoing request keeps: http and https only, no redirect followed,
// no header that could smuggle a second line, a body cap.
//
// libcurl and its TLS chain live in the network module (http_module.h),
// loaded the first time a request is sent or an address is read: a session
// that never goes online never maps them. Making a client loads nothing.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.h"

namespace zuvod::http {

using Headers = std::vector<std::pair<std::string, std::string>>;

struct Request {
  std::string method = "GET";
  std::string url;
  Headers headers;
  std::string body;  // sent when not empty, or always for POST/PUT/PATCH
  // Replaces the client's whole-request time-out for this request.
  std::optional<std::chrono::milliseconds> total_timeout = std::nullopt;
};

// Why a request got no (complete) answer. The kinds let a caller decide on
// a resend: `connect` and `send` failed before any answer, `refused` was
// never sent (bad address or header), the rest failed on the way back.
enum class FailureKind { refused, connect, send, timeout, receive, too_large, cancelled };

struct Failure {
  FailureKind kind;
  std::string text;  // the library's words; never holds header values
};

struct Response {
  long status = 0;
  Headers headers;  // names in lower case, in arrival order
  std::string body;

  // The first header of that name (lower case), if any.
  std::optional<std::string> header(std::string_view name) const;
};

struct Options {
  std::chrono::milliseconds connect_timeout{15'000};
  // From the start of connecting to the last byte of the body; 0 = none.
  std::chrono::milliseconds total_timeout{0};
  // A connection idle longer than this is not reused.
  std::chrono::seconds max_idle{300};
  // First TCP keep-alive probe after this long without traffic.
  std::chrono::seconds keepalive_idle{30};
  // Bodies longer than this end the request with `too_large`; 0 = no cap.
  std::size_t max_body = 0;
  // A PEM file of the certificate authorities to trust instead of the
  // system's; empty = the system's (a test's own authority, say).
  std::string ca_file;
};

// The head of an answer as it arrives, before its body.
using HeadFn = std::function<void(long status, const Headers& headers)>;
// One piece of the body; return false to stop reading (the request then
// ends with `cancelled`).
using ChunkFn = std::function<bool(std::string_view chunk)>;
// Polled while the request runs; true ends it with `cancelled`.
using CancelFn = std::function<bool()>;

class Client {
 public:
  // Loads nothing yet: the connection pool is opened at the first request,
  // and a network module that cannot be loaded then ends that request
  // `refused`.
  static Result<std::shared_ptr<Client>> make(const Options& options);
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  const Options& options() const { return options_; }

  // Sends the request and reads the whole answer, whatever its status.
  Result<Response, Failure> send(const Request& request, const CancelFn& cancelled = {}) const;

  // Sends the request and hands the body over piece by piece as it arrives
  // (a server-sent event stream). `on_head` runs once, before the first
  // piece. The returned response carries the status and headers; its body is
  // empty.
  Result<Response, Failure> stream(const Request& request, const HeadFn& on_head, const ChunkFn& on_chunk,
                                   const CancelFn& cancelled = {}) const;

 private:
  struct Shared;
  Client(Options options, std::unique_ptr<Shared> shared);
  Options options_;
  std::unique_ptr<Shared> shared_;
};

// Loads the network module on first use (beside the program, or in the
// installed tree); the error names what went wrong, and the next call tries
// again. Callers that want their own words for a missing module ask first.
Status load_network();

// An absolute address as the network library reads it; a part the address
// does not write is missing (the port included: no default is filled in).
struct UrlParts {
  std::string scheme;  // as written
  std::optional<std::string> user;
  std::optional<std::string> password;
  std::optional<std::string> options;
  std::optional<std::string> host;
  std::optional<std::string> port;
  std::optional<std::string> path;
};

// Nothing when the text is not an absolute address, or when the network
// module cannot be loaded (so every check built on it says no).
std::optional<UrlParts> parse_url(std::string_view url);

// Whether a secret (a key, a token, a password) may travel to this address:
// https to any host, or plain http only to a host that is exactly
// "localhost", "127.0.0.1" or "[::1]"; never with user-info in the address.
// The address is parsed, never compared by prefix.
bool may_carry_secret(std::string_view url);

// The host of an absolute http(s) address in lower case, or nothing when
// the text is not one.
std::optional<std::string> host_of(std::string_view url);

// The standard reason phrase of a status ("Not Found"), or
// "<unknown status code>".
std::string_view reason_phrase(long status);

}  // namespace zuvod::http
