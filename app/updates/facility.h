// The application-update facility on Linux: reads an endpoint's manifest
// "latest.json", downloads the offered package with progress and checks its
// minisign signature against the channel's key. It is built per check from
// the configuration start-up registered ("updater": pubkey, endpoints).
//
// The manifest names the package for this machine under
// "platforms"["linux-x86_64"] (or "linux-aarch64") as {"url", "signature"},
// or at its top level; "version" is the offered build, "notes" optional.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/http.h"
#include "app/updates/state.h"
#include "core/result.h"

namespace zuvod::updates {

// This machine's name in a manifest's "platforms".
std::string_view platform_key();

class Facility {
 public:
  // A facility for `endpoints` from the registered configuration; fails
  // without one or when its client cannot be made.
  static Result<Facility> build(const std::optional<json::Value>& config, std::string current,
                                std::vector<std::string> endpoints, std::chrono::seconds timeout, const Feed& feed);

  // The update the first answering endpoint offers, nothing when it has no
  // newer version (or answers 204), or the failure.
  Result<std::optional<Update>> check() const;

  // `on_chunk(length, total)` runs for each piece received; total is the
  // announced length, when there is one.
  using ChunkFn = std::function<void(std::size_t length, std::optional<std::uint64_t> total)>;
  Result<std::string> download(const Update& update, const ChunkFn& on_chunk) const;

  // The package against the update's signature and the configured key.
  Status verify(std::string_view bytes, const Update& update) const;

 private:
  Facility() = default;
  Result<std::optional<Update>> check_one(const std::string& endpoint) const;

  std::string pubkey_;
  std::string current_;
  std::vector<std::string> endpoints_;
  std::shared_ptr<http::Client> manifests_;
  std::shared_ptr<http::Client> packages_;
};

}  // namespace zuvod::updates
