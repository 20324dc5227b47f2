// The account commands of the settings page. They need no application
// state, only the cloud state that setup filled; before that each answers
// "账号服务还没准备好" (opening a web page needs neither).
#pragma once

#include <optional>
#include <string>

#include "account/records.h"
#include "app/app.h"
#include "app/cloud/sign_in.h"
#include "platform/error.h"

namespace zuvod::commands {

AppStatus account_email_start(App& app, const std::string& email);
AppResult<account::AccountStatus> account_email_confirm(App& app, const std::string& email, const std::string& code);
AppResult<account::AccountStatus> account_password_sign_in(App& app, const std::string& email,
                                                           const std::string& password);
AppStatus account_password_code(App& app, const std::string& email);
AppResult<account::AccountStatus> account_password_reset(App& app, const std::string& email,
                                                         const std::string& code, const std::string& password);
AppStatus account_password_change(App& app, const std::optional<std::string>& current, const std::string& password);
AppResult<account::AccountStatus> account_status(App& app);
AppResult<cloud::SignInStart> account_start_sign_in(App& app);
AppResult<account::AccountStatus> account_poll_sign_in(App& app);
AppStatus account_cancel_sign_in(App& app);
AppStatus account_sign_out(App& app);
void account_open_web(const std::string& page);

}  // namespace zuvod::commands
