#include "app/updates/channel.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>

#include "app/updates/text.h"
#include "core/unitext.h"

// Build settings; the build passes them as compile definitions.
#ifndef ZUVOD_UPDATE_ENDPOINTS
#define ZUVOD_UPDATE_ENDPOINTS ""
#endif
#ifndef ZUVOD_UPDATE_PUBKEY
#define ZUVOD_UPDATE_PUBKEY ""
#endif

namespace zuvod::updates {

namespace {

constexpr std::string_view kDefaultHttpsPort = "443";

std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

struct ParsedUrl {
  CURLU* handle = curl_url();
  ~ParsedUrl() { curl_url_cleanup(handle); }
  std::optional<std::string> part(CURLUPart which) const {
    char* value = nullptr;
    if (curl_url_get(handle, which, &value, 0) != CURLUE_OK || !value) return std::nullopt;
    std::string out(value);
    curl_free(value);
    return out;
  }
};

// The entry's URL in its serialized form, ending in exactly one "/"; nothing
// when it is not an acceptable base.
std::optional<std::string> base_of(std::string_view entry) {
  // A bare "?" or "#" counts as a query or fragment, which the parser would
  // quietly drop.
  if (entry.empty() || entry.find_first_of("?#") != std::string_view::npos) return std::nullopt;
  ParsedUrl url;
  const std::string text(entry);
  if (!url.handle || curl_url_set(url.handle, CURLUPART_URL, text.c_str(), 0) != CURLUE_OK) return std::nullopt;
  if (lower(url.part(CURLUPART_SCHEME).value_or("")) != "https") return std::nullopt;
  const auto host = url.part(CURLUPART_HOST);
  if (!host || host->empty()) return std::nullopt;
  if (url.part(CURLUPART_USER) || url.part(CURLUPART_PASSWORD) || url.part(CURLUPART_OPTIONS)) return std::nullopt;
  std::string out = "https://" + lower(*host);
  if (const auto port = url.part(CURLUPART_PORT); port && *port != kDefaultHttpsPort) out += ":" + *port;
  std::string path = url.part(CURLUPART_PATH).value_or("/");
  while (!path.empty() && path.back() == '/') path.pop_back();
  if (!path.empty() && path.front() != '/') path.insert(path.begin(), '/');
  return out + path + "/";
}

}  // namespace

std::optional<Channel> Channel::make(std::string_view endpoints, std::string_view key) {
  const std::string_view trimmed_key = unitext::trim(key);
  if (trimmed_key.empty()) return std::nullopt;
  Channel channel;
  channel.key = std::string(trimmed_key);
  for (;;) {
    const auto comma = endpoints.find(',');
    const auto base = base_of(unitext::trim(endpoints.substr(0, comma)));
    if (!base) return std::nullopt;
    if (std::find(channel.bases.begin(), channel.bases.end(), *base) == channel.bases.end())
      channel.bases.push_back(*base);
    if (comma == std::string_view::npos) break;
    endpoints.remove_prefix(comma + 1);
  }
  return channel;
}

Result<std::string> Channel::package_url(std::string_view url, std::string_view base_in_use) const {
  for (const auto& base : bases)
    if (url.starts_with(base)) return std::string(base_in_use) + std::string(url.substr(base.size()));
  return err(std::string(kNotUnderABase));
}

BuildSettings build_settings() { return BuildSettings{ZUVOD_UPDATE_ENDPOINTS, ZUVOD_UPDATE_PUBKEY}; }

std::optional<Channel> updater_config(json::Value& plugins, const BuildSettings& settings) {
  auto channel = Channel::make(settings.endpoints, settings.pubkey);
  if (!channel) return std::nullopt;
  json::Value endpoints = json::Value::array();
  for (const auto& base : channel->bases) endpoints.push_back(base + "latest.json");
  if (!plugins.is_object()) plugins = json::Value::object();
  plugins["updater"] = json::Value{{"pubkey", channel->key},
                                   {"endpoints", std::move(endpoints)},
                                   {"windows", json::Value{{"installMode", "passive"}}}};
  return channel;
}

}  // namespace zuvod::updates
