#include "app/ai/settings.h"

#include <algorithm>
#include <array>

#include "app/store/db.h"
#include "platform/http.h"

// The four gateway addresses this build knows: the current two (a build may
// set its own), and the two of the earlier deployment that a stored setting
// may still name, each moved to its current successor.
#ifndef ZUVOD_AI_STAGING_URL
#define ZUVOD_AI_STAGING_URL "https://ai-staging.tavro.app"
#endif
#ifndef ZUVOD_AI_PROD_URL
#define ZUVOD_AI_PROD_URL "https://ai.tavro.app"
#endif
#define ZUVOD_AI_EARLIER_STAGING_URL "https://gateway-staging.tavro.app"
#define ZUVOD_AI_EARLIER_PROD_URL "https://gateway.tavro.app"

namespace zuvod::json {

template <>
struct Record<AiSettings> {
  static constexpr std::string_view name = "AiSettings";
  static constexpr auto fields =
      std::make_tuple(field("base_url", &AiSettings::base_url), field("model", &AiSettings::model),
                      field("complete_model", &AiSettings::complete_model, Need::Default));
};

template <>
struct Record<ai::ChatMessage> {
  static constexpr std::string_view name = "ChatMessage";
  static constexpr auto fields =
      std::make_tuple(field("role", &ai::ChatMessage::role), field("content", &ai::ChatMessage::content));
};

}  // namespace zuvod::json

ZUVOD_JSON_RECORD(zuvod::AiSettings)
ZUVOD_JSON_RECORD(zuvod::ai::ChatMessage)

namespace zuvod::ai {

namespace {

constexpr std::string_view kHttps = "https://";
constexpr std::string_view kHttp = "http://";

// The same section for every task; the model reads Chinese prompts, so the
// request to answer in English is Chinese too.
constexpr std::string_view kEnglishSection =
    "\n\n## 输出语言\n"
    "1. 烘焙师使用英文界面。JSON 里写给人看的句子一律用自然、简短的英文，包括这些字段的值：note、rationale、"
    "watch、diagnosis、reason、expected、notes、headline、title、detail、suggestions、caveats、summary、"
    "warnings、highlights、attention、todo、answer。\n"
    "2. 字段名、SQL，以及 kind、scope、verdict、action 的固定取值保持不变。\n"
    "3. 数字和单位保持不变：温度仍用 °C，时间仍用秒。\n"
    "4. 前面按字数给出的长度限制改按英文单词计，两个字算一个单词。";

// Spaces and control characters have no place in an address.
bool has_blank_or_control(std::string_view text) {
  return std::any_of(text.begin(), text.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte <= 0x20 || byte == 0x7f;
  });
}

}  // namespace

std::string_view staging_url() { return ZUVOD_AI_STAGING_URL; }
std::string_view prod_url() { return ZUVOD_AI_PROD_URL; }
std::string_view earlier_staging_url() { return ZUVOD_AI_EARLIER_STAGING_URL; }
std::string_view earlier_prod_url() { return ZUVOD_AI_EARLIER_PROD_URL; }
std::string_view default_complete_model() { return "gemini_flash"; }

std::string current_url(std::string_view base_url) {
  while (!base_url.empty() && base_url.back() == '/') base_url.remove_suffix(1);
  // Exact and case-sensitive: an address that merely looks alike is the
  // user's own gateway.
  if (base_url == earlier_staging_url()) return std::string(staging_url());
  if (base_url == earlier_prod_url()) return std::string(prod_url());
  return std::string(base_url);
}

// After the host: nothing, a path, or ":" and a port of 1 to 5 digits
// (the URL parser lets an empty port pass).
bool port_is_written_out(std::string_view after_host) {
  if (!after_host.starts_with(':')) return true;
  const std::string_view port = after_host.substr(1, after_host.find_first_of("/?#") - 1);
  return !port.empty() && port.size() <= 5 &&
         std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::string usable_url(std::string_view stored) {
  std::string url = current_url(stored);
  if (!gateway_url_allowed(url)) return std::string(staging_url());
  return url;
}

bool gateway_url_allowed(std::string_view url) {
  if (has_blank_or_control(url)) return false;
  const std::string_view scheme = url.starts_with(kHttps) ? kHttps : url.starts_with(kHttp) ? kHttp : "";
  if (scheme.empty() || !http::may_carry_secret(url)) return false;
  // No user-info got past may_carry_secret: the host comes first.
  const std::string_view rest = url.substr(scheme.size());
  const std::size_t host_end = rest.starts_with('[') ? rest.find(']') : rest.find_first_of(":/?#");
  if (rest.starts_with('[') && host_end == std::string_view::npos) return false;
  const std::size_t after_host = rest.starts_with('[') ? host_end + 1 : std::min(host_end, rest.size());
  // The parser reads "https:///path" as the host "path"; as written, there is none.
  if (after_host == 0 || !port_is_written_out(rest.substr(after_host))) return false;
  if (scheme == kHttps) return true;
  // may_carry_secret compares hosts without case; an address for this
  // computer is stored only as it is usually written.
  return rest.substr(0, after_host) == http::host_of(url).value_or("");
}

std::vector<ChatMessage> in_language(std::vector<ChatMessage> messages, std::string_view language) {
  if (language != "en") return messages;
  const auto system = std::find_if(messages.begin(), messages.end(), [](const ChatMessage& m) { return m.role == "system"; });
  if (system != messages.end()) system->content += kEnglishSection;
  return messages;
}

}  // namespace zuvod::ai

namespace zuvod::ai {

AppStatus keep_own_gateway(const std::optional<std::string>& own_text, Db& restored) {
  std::optional<std::string> own_url;
  if (own_text) {
    if (auto own = db::read_json<AiSettings>(*own_text)) own_url = std::move(own->base_url);
  }
  auto text = TRY(restored.get_setting(kSettingsKey));
  AiSettings settings;
  if (text) {
    auto read = db::read_json<AiSettings>(*text);
    if (!read) return {};
    settings = std::move(read).value();
  } else if (!own_url) {
    return {};  // the default address on both sides
  }
  settings.base_url = own_url.value_or(std::string(staging_url()));
  return restored.put_json(kSettingsKey, settings);
}

}  // namespace zuvod::ai
