// The AI gateway key of this computer, from three sources tried in order:
// the keychain entry the user fills by hand (read afresh every time, used
// as stored), the environment variable AI_GATEWAY_API_KEY, and gcloud. The
// two automatic sources' result is kept in memory only, never in the store,
// a file, the keychain or a log line; a failed lookup is remembered for
// 15 s so that requests in a row do not each start gcloud.
//
// A keychain that gave no answer within its time limit (a Secret Service
// stopped, or stuck behind a prompt nobody answers) is not asked again for
// kSilenceMemory: until then it counts as holding no key and the next
// source serves. Callers that arrive while a read is under way share it,
// and the status never waits on a read.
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
#include "platform/keychain.h"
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

// How long a keychain that fell silent is left alone. It costs the call
// that meets it the keychain's whole time limit (25 s); a Secret Service
// silent that long is stopped or hung and seldom back within minutes, so
// asking again at most every five minutes keeps AI calls from waiting on
// it while a keychain that recovers is seen again soon.
inline constexpr std::chrono::minutes kSilenceMemory{5};

// One read of the keychain: the key, or nothing (no entry, or any failure);
// `silent` when the keychain gave no answer within its time limit.
struct KeychainAnswer {
  std::optional<std::string> key;
  bool silent = false;
};
KeychainAnswer keychain_answer(keychain::Reading reading);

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
  using KeychainRead = std::function<KeychainAnswer()>;

  explicit Keys(std::shared_ptr<Sources> sources, Clock clock = std::chrono::steady_clock::now,
                KeychainRead keychain = ask_keychain);

  // The program's keychain read (the helper beside the program).
  static KeychainAnswer ask_keychain();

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
