// The signed-in account as the settings page sees it, and what can be done
// with it: change the password, sign out, open the service's pages.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "account/records.h"
#include "app/cloud/cloud.h"
#include "platform/error.h"

namespace zuvod::cloud {

// Never fails on the network: without an answer it shows what the stored
// session knows. An expired sign-in signs out locally first.
account::AccountStatus account_status(Cloud& cloud);

// Completes a password sign-in or reset: keychain, session, no sign-in left
// in progress, sync woken; then the status.
account::AccountStatus signed_in(Cloud& cloud, const account::Session& session);

AppStatus password_change(Cloud& cloud, const std::optional<std::string>& current, const std::string& password);

// Signs out locally first (session and keychain entry), then tells the
// service; the service's answer changes nothing.
void sign_out(Cloud& cloud);

// The base address, "/" and the page ("beans", "account" or "roasts"; any
// other name opens the base followed by "/").
std::string web_page_url(std::string_view page);

// Whether the system browser may be sent to this address: https, or plain
// http to this computer by its exact loopback name.
bool may_open(std::string_view url);
// Starts the system browser on the address when it may be opened; reports
// nothing either way.
void open_in_browser(const std::string& url);

}  // namespace zuvod::cloud
