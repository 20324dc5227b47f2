#include "app/cloud/cloud.h"

#include <cstdlib>
#include <utility>

#include <utf8.h>

#include "platform/env.h"
#include "platform/http.h"
#include "platform/keychain.h"
#include "platform/keychain_wire.h"

namespace zuvod::cloud {

namespace {

constexpr std::string_view kKeychainLabel = "zuvod account session";
// The keychain helper refuses a request past its cap; the session we store
// comes from one account answer, so it must fit with room to spare.
static_assert(2 * account::kLongestBody <= keychain::wire::kLongestRequest);

std::optional<account::Session> stored_session() {
  auto text = keychain::read(kSessionEntry);
  if (!text || !text->has_value()) return std::nullopt;
  auto session = account::read_stored(**text);
  if (!session) return std::nullopt;
  return std::move(session).value();
}

// Hands the stored session to the state; when the task is dropped unrun (a
// pool stopping), readers are let go with no session rather than waiting on.
struct Arrival {
  explicit Arrival(std::shared_ptr<Cloud> cloud) : cloud(std::move(cloud)) {}
  Arrival(const Arrival&) = delete;
  Arrival& operator=(const Arrival&) = delete;
  ~Arrival() { cloud->session.arrive(std::nullopt); }
  std::shared_ptr<Cloud> cloud;
};

}  // namespace

void Cloud::on_sign_in(std::function<void()> wake) {
  std::lock_guard<std::mutex> lock(wake_mutex_);
  wake_ = std::move(wake);
}

void Cloud::wake_sync() const {
  std::function<void()> wake;
  {
    std::lock_guard<std::mutex> lock(wake_mutex_);
    wake = wake_;
  }
  if (wake) wake();
}

std::string base_url() {
  const auto set = env::get("TAVRO_CLOUD_URL");
  if (!set) return std::string(kDefaultBase);
  const std::string_view url(*set);
  if (!utf8::is_valid(url.begin(), url.end()) || !http::may_carry_secret(url)) return std::string(kDefaultBase);
  return std::string(url);
}

Status init(App& app, const std::string& device_id) {
  if (ready(app)) return {};
  auto accounts = account::HttpAccounts::make(base_url(), device_id, std::string(kDeviceName));
  if (!accounts) return err("the account service client cannot be set up: " + accounts.error());
  auto state = std::make_shared<Cloud>(std::move(accounts).value(), Slot<Cloud::Session>::Later{});
  std::shared_ptr<Cloud> none;
  // A state filled meanwhile stays; this one is dropped.
  if (!app.cloud.compare_exchange_strong(none, state)) return {};
  // The keychain answers over D-Bus and loads its libraries on first use:
  // the first page answer need not wait for it.
  app.tasks().post([arrival = std::make_shared<Arrival>(state)] { arrival->cloud->session.arrive(stored_session()); });
  return {};
}

std::shared_ptr<Cloud> ready(const App& app) { return app.cloud.load(); }

AppResult<std::shared_ptr<Cloud>> need(const App& app) {
  auto cloud = ready(app);
  if (!cloud) return err_of(AppError::ai(std::string(kNotReady)));
  return cloud;
}

void save(const std::optional<account::Session>& session) {
  if (session)
    (void)keychain::write(kSessionEntry, account::stored_text(*session), kKeychainLabel);
  else
    (void)keychain::remove(kSessionEntry);
}

void hold(Cloud& cloud, const account::Session& session) {
  std::lock_guard<std::mutex> order(cloud.keychain_order());
  save(session);
  cloud.session.set(session);
}

std::optional<SyncTarget> sync_target(const App& app) {
  auto cloud = ready(app);
  if (!cloud) return std::nullopt;
  auto session = cloud->session.get();
  if (!session) return std::nullopt;
  return SyncTarget{cloud->shared_accounts(), std::move(*session)};
}

void forget_if_expired(Cloud& cloud, const account::Session& used, const account::AccountError& error) {
  if (error.kind() != account::AccountError::Kind::Expired) return;
  std::lock_guard<std::mutex> order(cloud.keychain_order());
  const auto current = cloud.session.get();
  if (!current || *current != used) return;
  cloud.session.set(std::nullopt);
  save(std::nullopt);
}

void sync_failed(const App& app, const account::Session& used, const account::AccountError& error) {
  if (auto cloud = ready(app)) forget_if_expired(*cloud, used, error);
}

AppError account_error(account::AccountError error) {
  if (error.kind() == account::AccountError::Kind::NoCredit) return AppError::ai("AI 点数用完了，充值后才能继续用 AI");
  return AppError::ai(error.display());
}

}  // namespace zuvod::cloud
