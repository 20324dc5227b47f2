#include "app/commands/prefs_ai.h"

#include <algorithm>
#include <array>
#include <utility>

#include "app/state.h"
#include "app/machine.h"

#ifndef ZUVOD_AI_STAGING_URL
#define ZUVOD_AI_STAGING_URL "https://ai-staging.tavro.app"
#endif
#ifndef ZUVOD_AI_PROD_URL
#define ZUVOD_AI_PROD_URL "https://ai.tavro.app"
#endif

namespace zuvod::json {

template <>
struct Record<AiSettings> {
  static constexpr std::string_view name = "AiSettings";
  static constexpr auto fields =
      std::make_tuple(field("base_url", &AiSettings::base_url), field("model", &AiSettings::model),
                      field("complete_model", &AiSettings::complete_model, Need::Default));
};

}  // namespace zuvod::json

ZUVOD_JSON_RECORD(zuvod::AiSettings)

namespace zuvod::ai {

namespace {

constexpr std::string_view kHttps = "https://";
constexpr std::string_view kHttp = "http://";
constexpr std::array<std::string_view, 3> kLoopbackHosts{"localhost", "127.0.0.1", "[::1]"};
constexpr std::size_t kLongestPort = 5;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Spaces and control characters have no place in an address.
bool has_blank_or_control(std::string_view text) {
  return std::any_of(text.begin(), text.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte <= 0x20 || byte == 0x7f;
  });
}

// The part between the scheme and the path, query or fragment.
std::string_view authority_of(std::string_view rest) { return rest.substr(0, rest.find_first_of("/?#")); }

// "" or ":" followed by 1 to 5 digits.
bool is_port_suffix(std::string_view text) {
  if (text.empty()) return true;
  if (text.front() != ':') return false;
  const std::string_view digits = text.substr(1);
  return !digits.empty() && digits.size() <= kLongestPort && std::all_of(digits.begin(), digits.end(), is_digit);
}

// The host of an authority without user-info, and the port suffix after it.
std::pair<std::string_view, std::string_view> split_host(std::string_view authority) {
  if (!authority.empty() && authority.front() == '[') {
    const auto close = authority.find(']');
    if (close == std::string_view::npos) return {authority, {}};
    return {authority.substr(0, close + 1), authority.substr(close + 1)};
  }
  const auto colon = authority.find(':');
  if (colon == std::string_view::npos) return {authority, {}};
  return {authority.substr(0, colon), authority.substr(colon)};
}

bool https_allowed(std::string_view rest) {
  std::string_view authority = authority_of(rest);
  if (const auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  return !split_host(authority).first.empty();
}

bool loopback_http_allowed(std::string_view rest) {
  const std::string_view authority = authority_of(rest);
  // A user name would put the real host after it (http://localhost@evil.example).
  if (authority.find('@') != std::string_view::npos) return false;
  const auto [host, port] = split_host(authority);
  const bool loopback = std::find(kLoopbackHosts.begin(), kLoopbackHosts.end(), host) != kLoopbackHosts.end();
  return loopback && is_port_suffix(port);
}

}  // namespace

std::string_view staging_url() { return ZUVOD_AI_STAGING_URL; }
std::string_view prod_url() { return ZUVOD_AI_PROD_URL; }

std::string current_url(std::string_view base_url) {
  while (!base_url.empty() && base_url.back() == '/') base_url.remove_suffix(1);
  // No gateway address of this build has been retired yet.
  return std::string(base_url);
}

bool gateway_url_allowed(std::string_view url) {
  if (has_blank_or_control(url)) return false;
  if (url.starts_with(kHttps)) return https_allowed(url.substr(kHttps.size()));
  if (url.starts_with(kHttp)) return loopback_http_allowed(url.substr(kHttp.size()));
  return false;
}

}  // namespace zuvod::ai

namespace zuvod::commands {

AppResult<AiSettings> ai_settings(const Db& db) {
  auto text = db.get_setting(kAiKey);
  if (!text) return err_of(std::move(text).error());
  AiSettings settings;
  if (*text) {
    auto read = db::read_json<AiSettings>(**text);
    if (!read) return err_of(std::move(read).error());
    settings = std::move(read).value();
  }
  settings.base_url = ai::current_url(settings.base_url);
  return settings;
}

AppStatus save_ai_settings(AppState& state, AiSettings settings) {
  std::string_view base_url = machine::trim(settings.base_url);
  if (!ai::gateway_url_allowed(base_url))
    return err_of(AppError::invalid("网关地址必须以 https:// 开头（本机调试可以用 http://localhost）"));
  const std::string_view model = machine::trim(settings.model);
  if (model.empty()) return err_of(AppError::invalid("模型别名不能为空"));
  while (base_url.ends_with('/')) base_url.remove_suffix(1);

  const AiSettings cleaned{std::string(base_url), std::string(model),
                           std::string(machine::trim(settings.complete_model))};
  return state.db.lock()->put_json(kAiKey, cleaned);
}

}  // namespace zuvod::commands
