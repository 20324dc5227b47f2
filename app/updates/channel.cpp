/*
 * Turns the two build-time settings into a validated Channel and its update configuration.
 * Channel::make passes each comma-separated entry through base_of, which rebuilds it in one
 * serialized form, and package_url relies on that form to match addresses by plain prefix.
 * updater_config goes through the same make, so the JSON it writes carries the same bases and key
 * as the Channel it returns.
 */
#include "app/updates/channel.h"

#include <algorithm>
#include <cctype>

#include "platform/http.h"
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
  // The unsigned char parameter keeps bytes above 127 from reaching tolower as negative values,
  // for which its behaviour is undefined.
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

// The entry's URL in its serialized form, ending in exactly one "/"; nothing
// when it is not an acceptable base.
std::optional<std::string> base_of(std::string_view entry) {
  // A bare "?" or "#" counts as a query or fragment, which the parser would
  // quietly drop.
  if (entry.empty() || entry.find_first_of("?#") != std::string_view::npos) return std::nullopt;
  const auto url = http::parse_url(entry);
  if (!url || lower(url->scheme) != "https") return std::nullopt;
  const auto& host = url->host;
  if (!host || host->empty()) return std::nullopt;
  if (url->user || url->password || url->options) return std::nullopt;
  std::string out = "https://" + lower(*host);
  // Port 443 is dropped so that an entry naming it and one leaving it out come out equal and count
  // as duplicates in make.
  if (url->port && *url->port != kDefaultHttpsPort) out += ":" + *url->port;
  // Trailing slashes are stripped before one is put back: "/app//" becomes "/app" and then
  // "/app/", while "/" becomes empty and then "/" again.
  std::string path = url->path.value_or("/");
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
    // One bad entry voids the whole channel, and an empty entry is bad: an empty setting or a
    // comma at the end gives no channel.
    if (!base) return std::nullopt;
    if (std::find(channel.bases.begin(), channel.bases.end(), *base) == channel.bases.end())
      channel.bases.push_back(*base);
    if (comma == std::string_view::npos) break;
    endpoints.remove_prefix(comma + 1);
  }
  return channel;
}

// The closing slash of a base ends the prefix test at a folder boundary: a base ending in "/app/"
// does not match an address under "/app2/".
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
