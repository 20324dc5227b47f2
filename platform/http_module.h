// The seam between the program and its network module. libcurl with its TLS,
// Kerberos, LDAP and ssh libraries costs several megabytes of resident
// memory once mapped, and a session without AI, account or update traffic
// never needs it; so the libcurl-based transport is built into a module
// (zadid-ize-net.so beside the program) that http.cpp loads with dlopen the
// first time a request is sent or an address is read.
//
// Program and module come from the same build and the same C++ runtime, so
// the seam is a small C++ interface; the entry's name carries its version,
// so a module from another build of the seam is refused, not misread.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/http.h"

// The module's file name, looked for beside the program and then in
// ZUVOD_NET_MODULE_DIR relative to it (the install layout).
#define ZUVOD_NET_MODULE_FILE "zadid-ize-net.so"
#define ZUVOD_NET_ENTRY "zuvod_net_backend_v1"

namespace zuvod::http {

// One pool of connections (with its name look-ups and TLS sessions) that
// all requests of one Client share; used from any number of threads.
class Pool {
 public:
  virtual ~Pool() = default;
  // As Client::stream; without on_chunk the body is collected in the
  // response.
  virtual Result<Response, Failure> stream(const Options& options, const Request& request, const HeadFn& on_head,
                                           const ChunkFn* on_chunk, const CancelFn& cancelled) const = 0;
};

// What the module offers; one value for the life of the process.
class Backend {
 public:
  virtual Result<std::unique_ptr<Pool>> open_pool() const = 0;
  virtual std::optional<UrlParts> parse_url(std::string_view url) const = 0;

 protected:
  ~Backend() = default;
};

// Where the program looks for the module: beside it, then in the installed
// tree.
std::vector<std::filesystem::path> net_module_candidates(const std::filesystem::path& program);

// Loads the module from the first of these files that exists and asks it
// for its backend; the module then stays loaded. The error says which files
// were looked for, or why the one found would not do.
Result<const Backend*> open_backend(const std::vector<std::filesystem::path>& candidates);

}  // namespace zuvod::http

extern "C" {
// The module's one entry: its backend, set up on the first call.
typedef const zuvod::http::Backend* (*ZuvodNetEntry)();
}
