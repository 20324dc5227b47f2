// The update channel: the update service's endpoint bases and the key its
// files are signed with, both fixed when the program is built
// (UPDATE_ENDPOINTS, UPDATE_PUBKEY). A build without them has no channel and
// does no update work at all.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "core/result.h"

namespace zuvod::updates {

inline constexpr std::string_view kNotUnderABase = "更新包地址不在配置的更新服务中";

struct Channel {
  // https URLs with a host and no user, password, query or fragment, each
  // ending in exactly one "/", in the setting's order, none twice.
  std::vector<std::string> bases;
  // The base64 text of a minisign public-key file; never empty.
  std::string key;

  // Nothing unless the key is not blank and every comma-separated entry of
  // `endpoints` is such a URL.
  static std::optional<Channel> make(std::string_view endpoints, std::string_view key);

  // `url` moved from the first base it begins with onto `base_in_use`, so a
  // file is always fetched from the endpoint that named it; kNotUnderABase
  // when it begins with none.
  Result<std::string> package_url(std::string_view url, std::string_view base_in_use) const;

  bool operator==(const Channel&) const = default;
};

// The two build settings as they are compiled in; both empty by default.
struct BuildSettings {
  std::string endpoints;
  std::string pubkey;
};
BuildSettings build_settings();

// Builds the channel from `settings` and, when there is one, writes the
// update facility's configuration under "updater" of `plugins` (replacing
// an earlier one): {"pubkey", "endpoints": base + "latest.json" each,
// "windows": {"installMode": "passive"}}. Without a channel nothing is
// written.
std::optional<Channel> updater_config(json::Value& plugins, const BuildSettings& settings = build_settings());

}  // namespace zuvod::updates
