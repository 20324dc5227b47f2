/*
 * Carries the account commands over to the cloud layer. A command first asks cloud::need for the
 * cloud state, and when that gives an error, TRY returns it before any account work starts. The
 * functions hold no state of their own, so whatever lasts from one call to the next belongs to the
 * Cloud object they pass on. Opening a web page is the exception: it takes no App and asks for no
 * cloud state.
 */
#include "app/commands/account.h"

#include "app/cloud/cloud.h"
#include "app/cloud/status.h"

namespace zuvod::commands {

AppStatus account_email_start(App& app, const std::string& email) {
  auto cloud = TRY(cloud::need(app));
  return cloud::email_start(*cloud, email);
}

AppResult<account::AccountStatus> account_email_confirm(App& app, const std::string& email, const std::string& code) {
  auto cloud = TRY(cloud::need(app));
  return cloud::email_confirm(*cloud, email, code);
}

AppResult<account::AccountStatus> account_password_sign_in(App& app, const std::string& email,
                                                           const std::string& password) {
  auto cloud = TRY(cloud::need(app));
  return cloud::password_sign_in(*cloud, email, password);
}

AppStatus account_password_code(App& app, const std::string& email) {
  auto cloud = TRY(cloud::need(app));
  return cloud::password_code(*cloud, email);
}

AppResult<account::AccountStatus> account_password_reset(App& app, const std::string& email,
                                                         const std::string& code, const std::string& password) {
  auto cloud = TRY(cloud::need(app));
  return cloud::password_reset(*cloud, email, code, password);
}

// An absent current password travels on as nullopt, not as an empty text, so the cloud layer can
// tell the two apart.
AppStatus account_password_change(App& app, const std::optional<std::string>& current, const std::string& password) {
  auto cloud = TRY(cloud::need(app));
  return cloud::password_change(*cloud, current, password);
}

AppResult<account::AccountStatus> account_status(App& app) {
  auto cloud = TRY(cloud::need(app));
  return cloud::account_status(*cloud);
}

AppResult<cloud::SignInStart> account_start_sign_in(App& app) {
  auto cloud = TRY(cloud::need(app));
  return cloud::start_sign_in(*cloud);
}

AppResult<account::AccountStatus> account_poll_sign_in(App& app) {
  auto cloud = TRY(cloud::need(app));
  return cloud::poll_sign_in(*cloud);
}

// No result of the cancelling is looked at, so the only error a caller can get is a missing cloud
// state.
AppStatus account_cancel_sign_in(App& app) {
  auto cloud = TRY(cloud::need(app));
  cloud::cancel_sign_in(*cloud);
  return {};
}

AppStatus account_sign_out(App& app) {
  auto cloud = TRY(cloud::need(app));
  cloud::sign_out(*cloud);
  return {};
}

// The page name "beans" becomes the base address followed by "/beans" before the browser is asked.
void account_open_web(const std::string& page) { cloud::open_in_browser(cloud::web_page_url(page)); }

}  // namespace zuvod::commands
