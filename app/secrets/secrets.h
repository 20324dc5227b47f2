// The AI gateway key of this computer, from three sources tried in order:
// the keychain entry the user fills by hand (read afresh every time, used
// as stored), the environment variable AI_GATEWAY_API_KEY, and gcloud. The
// two automatic sources' result is kept in memory only, never in the store,
// a file, the keychain or a log line; a failed lookup is remembered for
// 15 s so that requests in a row do not each start gcloud.
//
// Locks: the resolver lock serialises lookups and is held across one; the
// state lock guards the remembered outcome and is held only to read or
// write it, so the status never waits for a running lookup.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "app/secrets/gcloud.h"
#include "platform/error.h"
#include "core/json.h"

namespace zuvod {

// Where the key stands, for the settings page: state "ready", "missing" or
// "checking"; source "keychain", "env" or "gcloud" (none without a key);
// note the last lookup's failure.
struct KeyStatus {
  std::string state = "missing";
  std::optional<std::string> source;
  std::optional<std::string> note;

  bool operator==(const KeyStatus&) const = default;
};

}  // namespace zuvod

ZUVOD_JSON_CODEC(zuvod::KeyStatus);

namespace zuvod::secrets {

inline constexpr std::string_view kKeychainAccount = "ai-gateway-key";
inline constexpr std::string_view kEnvVariable = "AI_GATEWAY_API_KEY";

enum class KeySource { keychain, env, gcloud };
std::string_view source_name(KeySource source);

// The trimmed text when it is 8 to 512 bytes of printable ASCII without
// spaces; nothing otherwise.
std::optional<std::string> clean_key(std::string_view text);

// The hand-filled key, or nothing: every failure to read counts as none.
std::optional<std::string> read_keychain();

struct FoundKey {
  std::string key;
  KeySource source;
};

// The automatic lookup with its memory. One per process in the program
// (`keys()`); tests make their own with fake sources and a fake clock.
class Keys {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  using KeychainRead = std::function<std::optional<std::string>()>;

  explicit Keys(std::shared_ptr<Sources> sources, Clock clock = std::chrono::steady_clock::now,
                KeychainRead keychain = read_keychain);

  // The keychain key as stored, else the automatic key; AppError::Ai
  // "没有拿到 AI 网关的 key。{}" with the lookup's message.
  AppResult<std::string> api_key() const;
  // The automatic key and its source, or the user's message. Unless
  // forced, a found key or a failure younger than 15 s is given again.
  Result<FoundKey, std::string> resolve_key(bool force) const;
  KeyStatus status() const;
  // Starts a lookup on a thread of its own while nothing was looked up yet
  // and the keychain holds no key.
  void warm_up() const;

 private:
  struct Shared;
  std::shared_ptr<Shared> shared_;
};

// The program's key module (the system's gcloud, the real clock and keychain).
const Keys& keys();

AppResult<std::string> api_key();
Result<FoundKey, std::string> resolve_key(bool force);
KeyStatus status();
void warm_up();

// Stores the key, white space trimmed, in the keychain; "API key 不能为空"
// for an empty one.
AppStatus set_api_key(std::string_view key);
// Removes the keychain key; a missing one is not an error.
AppStatus clear_api_key();

}  // namespace zuvod::secrets
