// The signed-in state of the application: the one account-service client,
// the signed-in session (kept in the keychain entry "cloud-session" across
// restarts), the sign-ins in progress, and the rules that turn account
// errors into command errors and an expired sign-in into a local sign-out.
//
// Setup fills it once (`init`); until then every account command answers
// that the service is not ready. The stored session arrives a moment later:
// the keychain is read on the task pool, off the start-up path, and a reader
// of the session waits for it. Each member has a lock of its own, held only
// to copy or replace its value: never across a request, a keychain call or
// a wait, and never two at a time.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "account/client.h"
#include "app/app.h"
#include "platform/error.h"

namespace zuvod::cloud {

inline constexpr std::string_view kSessionEntry = "cloud-session";
// Where the account service is when TAVRO_CLOUD_URL names nothing usable.
inline constexpr std::string_view kDefaultBase = "https://account.zuvod.app";
inline constexpr std::string_view kNotReady = "账号服务还没准备好";
inline constexpr std::string_view kDeviceName = "Mac";

// One value behind its own lock. Its first value may come late (the session
// kept in the keychain): made with `Later`, get and take wait until it
// arrives. A value set meanwhile (a sign-in or sign-out that finished first)
// wins, and the late one is dropped.
template <class T>
class Slot {
 public:
  struct Later {};
  explicit Slot(T value = T{}) : value_(std::move(value)), waiting_(false) {}
  explicit Slot(Later) : waiting_(true) {}
  T get() const {
    std::unique_lock<std::mutex> lock(mutex_);
    arrived_.wait(lock, [this] { return !waiting_; });
    return value_;
  }
  void set(T value) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      value_ = std::move(value);
      waiting_ = false;
    }
    arrived_.notify_all();
  }
  T take() {
    std::unique_lock<std::mutex> lock(mutex_);
    arrived_.wait(lock, [this] { return !waiting_; });
    return std::exchange(value_, T{});
  }
  // The late first value; dropped when one was set before it.
  void arrive(T value) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (!waiting_) return;
      value_ = std::move(value);
      waiting_ = false;
    }
    arrived_.notify_all();
  }

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable arrived_;
  T value_{};
  bool waiting_;
};

// An e-mail code sign-in in progress: the device sign-in it rides on, and
// until when a new start may reuse it.
struct PendingEmail {
  account::StartOut start;
  std::chrono::steady_clock::time_point deadline;
};

class Cloud {
 public:
  using Session = std::optional<account::Session>;
  Cloud(std::shared_ptr<account::HttpAccounts> accounts, Session session)
      : accounts_(std::move(accounts)), session(std::move(session)) {}
  // The session comes later, through session.arrive.
  Cloud(std::shared_ptr<account::HttpAccounts> accounts, Slot<Session>::Later later)
      : accounts_(std::move(accounts)), session(later) {}

  account::HttpAccounts& accounts() const { return *accounts_; }
  const std::shared_ptr<account::HttpAccounts>& shared_accounts() const { return accounts_; }

 private:
  std::shared_ptr<account::HttpAccounts> accounts_;

 public:
  Slot<Session> session;                                // signed in exactly while set
  Slot<std::optional<std::string>> pending_device;      // the device code being polled
  Slot<std::optional<PendingEmail>> pending_email;

  // The background sync hands in how to wake it; every completed sign-in
  // calls it. Nothing happens until one is set.
  void on_sign_in(std::function<void()> wake);
  void wake_sync() const;

  // Orders each change of the session with its keychain write or delete, so
  // that a sign-out racing a sign-in never leaves the keychain disagreeing
  // with the session held. Held across the keychain call, never across a
  // request, and no other lock is taken under it but `session`'s.
  std::mutex& keychain_order() const { return keychain_order_; }

 private:
  mutable std::mutex wake_mutex_;
  std::function<void()> wake_;
  mutable std::mutex keychain_order_;
};

// TAVRO_CLOUD_URL when it may carry a sign-in (https, or plain http to this
// computer by its exact loopback name), else the built-in endpoint. Read on
// every call.
std::string base_url();

// Builds the client and fills the app's cloud state, once: a second call
// changes nothing. The stored session is read from the keychain (no network)
// on the app's task pool and handed to the state when read; readers of the
// session wait until then. Fails only when the HTTP facility cannot be set up.
Status init(App& app, const std::string& device_id);

// The cloud state, or null before setup filled it.
std::shared_ptr<Cloud> ready(const App& app);
// The same, or the command error "not ready".
AppResult<std::shared_ptr<Cloud>> need(const App& app);

// Writes the session into the keychain entry, or deletes the entry for none.
// Keychain failures are dropped.
void save(const std::optional<account::Session>& session);

// Makes the session current: the keychain first, then the held session.
void hold(Cloud& cloud, const account::Session& session);

// The client with a copy of the signed-in session; none when not ready or
// nobody is signed in.
struct SyncTarget {
  std::shared_ptr<account::HttpAccounts> accounts;
  account::Session session;
};
std::optional<SyncTarget> sync_target(const App& app);

// On Expired, signs out locally, but only while `used` (the session the
// failed request was made for) is still the one signed in: an account that
// signed in since stays. Other errors change nothing.
void forget_if_expired(Cloud& cloud, const account::Session& used, const account::AccountError& error);
// The same on the app's cloud state; nothing before setup.
void sync_failed(const App& app, const account::Session& used, const account::AccountError& error);

// The command error of an account error: always of kind Ai.
AppError account_error(account::AccountError error);

}  // namespace zuvod::cloud
