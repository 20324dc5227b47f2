#include "app/secrets/secrets.h"

#include <stdlib.h>
#include <utf8.h>

#include <condition_variable>
#include <mutex>
#include <thread>
#include <variant>

#include "app/devices/machine.h"
#include "platform/env.h"
#include "platform/keychain.h"
#include "platform/thread.h"
#include "core/unitext.h"

namespace zuvod::json {

template <>
struct Record<KeyStatus> {
  static constexpr std::string_view name = "KeyStatus";
  static constexpr auto fields =
      std::make_tuple(field("state", &KeyStatus::state), field("source", &KeyStatus::source, Need::Optional),
                      field("note", &KeyStatus::note, Need::Optional));
};

}  // namespace zuvod::json

ZUVOD_JSON_RECORD(zuvod::KeyStatus)

namespace zuvod::secrets {

namespace {

constexpr std::size_t kShortestKey = 8;
constexpr std::size_t kLongestKey = 512;
constexpr auto kFailureMemory = std::chrono::seconds(15);
constexpr std::string_view kKeychainLabel = "AI gateway key";

struct Idle {};
struct Checking {};
struct Ready {
  std::string key;
  KeySource source;
};
struct Failed {
  std::string message;
  std::chrono::steady_clock::time_point at;
};
using KeyState = std::variant<Idle, Checking, Ready, Failed>;

// One keychain read under way, shared by the callers that arrive meanwhile.
struct Flight {
  bool done = false;
  KeychainAnswer answer;
};

std::optional<std::string> environment_key() {
  const auto value = env::get(std::string(kEnvVariable).c_str());
  if (!value) return std::nullopt;
  const std::string_view text(*value);
  if (!utf8::is_valid(text.begin(), text.end())) return std::nullopt;
  return clean_key(text);
}

}  // namespace

struct Keys::Shared {
  std::shared_ptr<Sources> sources;
  Clock clock;
  KeychainRead keychain;
  std::mutex resolver;
  mutable std::mutex state_lock;
  KeyState state = Idle{};

  // The keychain's gate, held only to look at or change these, never
  // across a read: the read under way, whether the last answered read held
  // a key (for the status alone: the key itself is never kept), and when
  // the keychain last fell silent (cleared by its next answer).
  std::mutex gate;
  std::condition_variable landed;
  std::shared_ptr<Flight> flight;
  std::optional<bool> last_held;
  std::optional<std::chrono::steady_clock::time_point> silent_at;

  bool silenced() const { return silent_at && clock() - *silent_at < kSilenceMemory; }

  // Reads the keychain with the gate released and records how it went.
  KeychainAnswer fly(std::unique_lock<std::mutex>& lock) {
    auto mine = std::make_shared<Flight>();
    flight = mine;
    lock.unlock();
    KeychainAnswer answer = keychain();
    lock.lock();
    if (answer.silent) {
      silent_at = clock();
    } else {
      silent_at.reset();
      last_held = answer.key.has_value();
    }
    mine->answer = answer;
    mine->done = true;
    flight.reset();
    landed.notify_all();
    return answer;
  }

  // A fresh read, nothing while the keychain's silence is remembered, or
  // the outcome of the read under way.
  std::optional<std::string> keychain_key() {
    std::unique_lock<std::mutex> lock(gate);
    if (silenced()) return std::nullopt;
    if (const auto under_way = flight) {
      landed.wait(lock, [&] { return under_way->done; });
      return under_way->answer.key;
    }
    return fly(lock).key;
  }

  // Whether the keychain holds a key, without waiting on it: while a read
  // is under way the last answer stands; a keychain that fell silent holds
  // none, and once its silence is old it is asked again on a thread.
  bool keychain_holds(const std::shared_ptr<Shared>& self) {
    std::unique_lock<std::mutex> lock(gate);
    if (flight) return !silent_at && last_held.value_or(false);
    if (!silent_at) return fly(lock).key.has_value();
    if (!silenced()) {
      (void)threads::start_detached([self] {
        std::unique_lock<std::mutex> held(self->gate);
        if (!self->flight) (void)self->fly(held);
      });
    }
    return false;
  }

  KeyState read_state() {
    std::lock_guard<std::mutex> lock(state_lock);
    return state;
  }
  void write_state(KeyState next) {
    std::lock_guard<std::mutex> lock(state_lock);
    state = std::move(next);
  }

  Result<FoundKey, std::string> lookup() {
    if (auto key = environment_key()) return FoundKey{std::move(*key), KeySource::env};
    auto raw = sources->gcloud();
    if (!raw) return err(gcloud_error(raw.error()));
    auto key = clean_key(*raw);
    if (!key) return err(gcloud_error(GcloudError{GcloudError::Kind::NotAKey, {}}));
    return FoundKey{std::move(*key), KeySource::gcloud};
  }

  Result<FoundKey, std::string> resolve(bool force) {
    std::lock_guard<std::mutex> serial(resolver);
    if (!force) {
      const KeyState now = read_state();
      if (const auto* ready = std::get_if<Ready>(&now)) return FoundKey{ready->key, ready->source};
      if (const auto* failed = std::get_if<Failed>(&now); failed && clock() - failed->at < kFailureMemory)
        return err(failed->message);
    }
    write_state(Checking{});
    auto found = lookup();
    if (found)
      write_state(Ready{found->key, found->source});
    else
      write_state(Failed{found.error(), clock()});
    return found;
  }
};

std::string_view source_name(KeySource source) {
  switch (source) {
    case KeySource::keychain: return "keychain";
    case KeySource::env: return "env";
    case KeySource::gcloud: return "gcloud";
  }
  return "";
}

std::optional<std::string> clean_key(std::string_view text) {
  const std::string_view trimmed = unitext::trim(text);
  if (trimmed.size() < kShortestKey || trimmed.size() > kLongestKey) return std::nullopt;
  for (char c : trimmed) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x21 || byte > 0x7e) return std::nullopt;
  }
  return std::string(trimmed);
}

KeychainAnswer keychain_answer(keychain::Reading reading) {
  auto& read = reading.result;
  if (!read || !*read) return KeychainAnswer{std::nullopt, reading.silent};
  const std::string& text = **read;
  if (!utf8::is_valid(text.begin(), text.end())) return KeychainAnswer{};
  return KeychainAnswer{std::move(*read)};
}

std::optional<std::string> read_keychain() { return Keys::ask_keychain().key; }

KeychainAnswer Keys::ask_keychain() { return keychain_answer(keychain::reading(kKeychainAccount)); }

Keys::Keys(std::shared_ptr<Sources> sources, Clock clock, KeychainRead keychain) : shared_(std::make_shared<Shared>()) {
  shared_->sources = std::move(sources);
  shared_->clock = std::move(clock);
  shared_->keychain = std::move(keychain);
}

AppResult<std::string> Keys::api_key() const {
  if (auto stored = shared_->keychain_key()) return std::move(*stored);
  auto found = shared_->resolve(false);
  if (!found) return err_of(AppError::ai("没有拿到 AI 网关的 key。" + found.error()));
  return std::move(found->key);
}

Result<FoundKey, std::string> Keys::resolve_key(bool force) const { return shared_->resolve(force); }

KeyStatus Keys::status() const {
  if (shared_->keychain_holds(shared_)) return KeyStatus{"ready", std::string(source_name(KeySource::keychain)), std::nullopt};
  const KeyState now = shared_->read_state();
  if (std::holds_alternative<Checking>(now)) return KeyStatus{"checking", std::nullopt, std::nullopt};
  if (const auto* ready = std::get_if<Ready>(&now))
    return KeyStatus{"ready", std::string(source_name(ready->source)), std::nullopt};
  if (const auto* failed = std::get_if<Failed>(&now)) return KeyStatus{"missing", std::nullopt, failed->message};
  return KeyStatus{"missing", std::nullopt, std::nullopt};
}

void Keys::warm_up() const {
  {
    std::lock_guard<std::mutex> lock(shared_->state_lock);
    if (!std::holds_alternative<Idle>(shared_->state)) return;
    // Stored before the thread starts, so a status read right away says "checking".
    shared_->state = Checking{};
  }
  // The keychain is asked on the thread too: its answer comes over D-Bus, and
  // start-up calls this before the first page answer.
  auto started = threads::start_detached([shared = shared_] {
    if (!shared->keychain_key()) {
      (void)shared->resolve(false);
      return;
    }
    // A stored key needs no looking: back to idle, unless a lookup ran meanwhile.
    std::lock_guard<std::mutex> serial(shared->resolver);
    std::lock_guard<std::mutex> lock(shared->state_lock);
    if (std::holds_alternative<Checking>(shared->state)) shared->state = Idle{};
  });
  if (!started) {
    // Nothing is being looked up after all: the next call starts again.
    std::lock_guard<std::mutex> lock(shared_->state_lock);
    if (std::holds_alternative<Checking>(shared_->state)) shared_->state = Idle{};
  }
}

const Keys& keys() {
  // Never destroyed: a warm-up thread may still be looking when the process ends.
  static const Keys* const program_keys = new Keys(std::make_shared<System>());
  return *program_keys;
}

AppResult<std::string> api_key() { return keys().api_key(); }
Result<FoundKey, std::string> resolve_key(bool force) { return keys().resolve_key(force); }
KeyStatus status() { return keys().status(); }
void warm_up() { keys().warm_up(); }

AppStatus set_api_key(std::string_view key) {
  const std::string_view trimmed = unitext::trim(key);
  if (trimmed.empty()) return err_of(AppError::invalid("API key 不能为空"));
  return keychain::write(kKeychainAccount, trimmed, kKeychainLabel);
}

AppStatus clear_api_key() { return keychain::remove(kKeychainAccount); }

}  // namespace zuvod::secrets
