// Signed content packs: prompts, planner rule numbers and live thresholds
// that the update service may replace while the program runs.
//
// A pack becomes current only when its minisign signature checks out
// against the channel's key, its lowest application version does not exceed
// the running build, and it is not older than the pack in use. The current
// pack is saved (bytes and signature as downloaded) in the data folder's
// "content" folder and loaded again at the next start. No failure here
// reaches the user: a pack that cannot be fetched, verified or read is not
// taken, and the previous pack, or else the built-in values, stay in use.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>

#include "platform/http.h"
#include "app/updates/channel.h"
#include "app/updates/prompt.h"
#include "core/json.h"
#include "core/result.h"

namespace zuvod::updates {

struct ContentPack {
  std::uint64_t version = 0;
  std::optional<std::string> min_app;
  std::map<std::string, std::string> prompts;
  std::optional<json::Value> rules;  // in the form of RuleParams
  std::optional<json::Value> live;   // in the form of LiveParams
};

// The pack in use: read by any thread (each reader copies what it needs),
// replaced whole by the loader at start-up and by the content check.
class Content {
 public:
  std::optional<std::uint64_t> version() const;
  void replace(ContentPack pack);

  std::string prompt(std::string_view name, std::string_view builtin) const;
  std::optional<json::Value> live() const;
  std::optional<json::Value> rules() const;

 private:
  mutable std::shared_mutex mutex_;
  std::optional<ContentPack> pack_;
};

// The process's one pack in use, which every reader below consults.
Content& current_content();

// Copies of the current pack's members; none when no pack is current or the
// member is absent.
std::optional<json::Value> content_live();
std::optional<json::Value> content_rules();

// Where the saved pair lives under the data folder.
inline constexpr std::string_view kContentFolder = "content";
inline constexpr std::string_view kPackFile = "content.json";
inline constexpr std::string_view kSignatureFile = "content.json.sig";

// Neither file of a pack may be larger: a service that sends more is cut off.
inline constexpr std::size_t kLargestContentFile = 8 * 1024 * 1024;

// The pack's bytes read by its strict rules, or "内容包读不懂：…".
Result<ContentPack> read_pack(std::string_view bytes);

// Checks `bytes` against the base64 minisign signature `signature` and the
// channel's base64 key: nothing, or "公钥格式不对", "签名格式不对" or
// "签名对不上，内容包没有用".
Status verify(std::string_view key, std::string_view bytes, std::string_view signature);

// Verifies and reads a pack and checks it against the running version and
// the version in use (none at start-up). Does not make it current.
Result<ContentPack> accept(std::string_view bytes, std::string_view signature, std::string_view key,
                           std::string_view running_version, std::optional<std::uint64_t> current_version);

// Loads the saved pair into `into` when it is still acceptable; silent.
void load_saved(const std::filesystem::path& data_dir, const Channel& channel, std::string_view running_version,
                Content& into = current_content());

// GET of one file of the service: its bytes, nothing on 404, or the error
// text. Only https addresses are fetched and no redirect is followed.
Result<std::optional<std::string>> fetch(const http::Client& client, const std::string& url);

enum class ContentCheck { changed, unchanged };

// One content check against the channel's bases in order; a new pack is
// saved before it becomes current in `into`.
Result<ContentCheck> check_content(const std::filesystem::path& data_dir, const Channel& channel,
                                   std::string_view running_version, const http::Options& client_options,
                                   Content& into = current_content());

}  // namespace zuvod::updates
