/*
 * Answers who is signed in and does the work that follows a sign-in, a password change or a
 * sign-out. Each function works on a copy of the session taken at its start, so no slot lock is
 * held during a request. An expired answer goes through forget_if_expired, which signs out only if
 * that same session is still current. The rest builds web page addresses and opens them in the
 * browser.
 */
#include "app/cloud/status.h"

#include <thread>
#include <utility>

#include "platform/http.h"
#include "platform/process.h"
#include "platform/thread.h"

namespace zuvod::cloud {

namespace {

using account::AccountError;

// GET "/v1/me" for the session, with its access token.
account::AccountResult<account::MeOut> me_for(Cloud& cloud, const account::Session& session) {
  auto token = TRY(cloud.accounts().access_token(session));
  return cloud.accounts().me(token);
}

}  // namespace

account::AccountStatus account_status(Cloud& cloud) {
  const auto before = cloud.session.get();
  if (!before) return account::AccountStatus::of(std::nullopt, std::nullopt);
  std::optional<account::Usage> usage;
  auto me = me_for(cloud, *before);
  if (me) {
    cloud.accounts().set_has_password(me->has_password);
    usage = std::move(me->usage);
  } else {
    // Clears the session on expiry, so the second read below finds nobody signed in. Other
    // failures keep the session and only leave the usage out.
    forget_if_expired(cloud, *before, me.error());
  }
  // Read again: a sign-out or an expiry during the request shows at once.
  auto status = account::AccountStatus::of(cloud.session.get(), std::move(usage));
  if (status.usage) status.has_password = cloud.accounts().has_password();
  return status;
}

account::AccountStatus signed_in(Cloud& cloud, const account::Session& session) {
  // Held before the wake below, because the sync finds its session through the same slot.
  hold(cloud, session);
  cloud.pending_email.set(std::nullopt);
  cloud.pending_device.set(std::nullopt);
  cloud.wake_sync();
  return account_status(cloud);
}

AppStatus password_change(Cloud& cloud, const std::optional<std::string>& current, const std::string& password) {
  const auto session = cloud.session.get();
  if (!session) return err_of(account_error(AccountError(AccountError::Kind::NotSignedIn)));
  // Wrapped in a lambda so that a failed token and a refused change arrive as one result and share
  // the expiry handling below.
  auto changed = [&]() -> account::AccountResult<void> {
    auto token = TRY(cloud.accounts().access_token(*session));
    return cloud.accounts().change_password(token, current, password);
  }();
  if (!changed) {
    forget_if_expired(cloud, *session, changed.error());
    return err_of(account_error(std::move(changed).error()));
  }
  cloud.accounts().set_has_password(true);
  return {};
}

void sign_out(Cloud& cloud) {
  std::optional<account::Session> taken;
  {
    // Covers only the emptying of the slot and the keychain delete; the lock is released before
    // the requests below, which may take long.
    std::lock_guard<std::mutex> order(cloud.keychain_order());
    taken = cloud.session.take();
    save(std::nullopt);
  }
  // With nobody signed in the keychain entry has still been deleted, but there is no session to
  // tell the service about.
  if (!taken) return;
  // The service is told as a courtesy: whatever it answers, the user is out.
  if (auto token = cloud.accounts().access_token(*taken)) (void)cloud.accounts().sign_out(*token);
  cloud.accounts().clear_tokens();
}

std::string web_page_url(std::string_view page) {
  // An unknown page leads to the site's root: "beans" gives the base plus "/beans", "shop" just
  // the base plus "/". Slashes at the base's end are dropped first, so they never double.
  const bool known = page == "beans" || page == "account" || page == "roasts";
  std::string base = base_url();
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base + "/" + std::string(known ? page : std::string_view());
}

bool may_open(std::string_view url) { return http::may_carry_secret(url); }

void open_in_browser(const std::string& url) {
  // A refused address or a failed start is dropped silently; callers get no sign that no browser
  // opened.
  if (!may_open(url)) return;
  process::Options inherit{process::Stream::inherit, process::Stream::inherit, process::Stream::inherit, false};
  auto child = process::Child::spawn({"xdg-open", url}, inherit);
  if (!child) return;
  // Nobody waits for the browser; this thread only reaps the opener.
  (void)threads::start_detached([opener = std::move(child).value()]() mutable { (void)opener.wait(); });
}

}  // namespace zuvod::cloud
