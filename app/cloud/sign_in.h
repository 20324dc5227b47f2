// The three ways to sign in: a code sent by e-mail (riding on a device
// sign-in the service authorises once the code checks out), a password (and
// a reset by an e-mailed code), and a device code confirmed in the browser.
// Each blocks on the service; run them on the task pool.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "account/records.h"
#include "app/cloud/cloud.h"
#include "platform/error.h"
#include "core/json.h"

namespace zuvod::cloud {

// What a device sign-in start tells the page; the device code stays here.
struct SignInStart {
  std::string user_code;
  std::string url;
  std::uint64_t interval_s = 0;
  std::uint64_t expires_s = 0;
};

// Trimmed and lower-cased; refused ("邮箱格式不对") without an at sign after
// the first character, a full stop after it, or with white space inside.
AppResult<std::string> clean_email(std::string_view text);
// Only the ASCII letters and digits, in order.
std::string clean_code(std::string_view text);

// How the e-mail confirmation waits between device polls; tests pass their own.
using Pause = std::function<void(std::chrono::milliseconds)>;
void real_pause(std::chrono::milliseconds d);

AppStatus email_start(Cloud& cloud, const std::string& email);
AppResult<account::AccountStatus> email_confirm(Cloud& cloud, const std::string& email, const std::string& code,
                                                const Pause& pause = real_pause);

AppResult<account::AccountStatus> password_sign_in(Cloud& cloud, const std::string& email,
                                                   const std::string& password);
AppStatus password_code(Cloud& cloud, const std::string& email);
AppResult<account::AccountStatus> password_reset(Cloud& cloud, const std::string& email, const std::string& code,
                                                 const std::string& password);

AppResult<SignInStart> start_sign_in(Cloud& cloud);
AppResult<account::AccountStatus> poll_sign_in(Cloud& cloud);
void cancel_sign_in(Cloud& cloud);

}  // namespace zuvod::cloud

ZUVOD_JSON_CODEC(zuvod::cloud::SignInStart);
