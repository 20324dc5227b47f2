/*
 * Carries each sign-in from the user's input to a held session. The e-mail and browser ways first
 * store a device start in the cloud's pending slots, and a later confirm or poll call reads it
 * back, so the start call has to come first. The password ways need no such state and finish in
 * one call through signed_in. Success holds the session, clears the pending entry, wakes the sync
 * and answers with a fresh account status; service errors pass through account_error.
 */
#include "app/cloud/sign_in.h"

#include <algorithm>
#include <cwctype>
#include <thread>
#include <utility>

#include <locale.h>
#include <utf8.h>

#include "app/cloud/status.h"

namespace zuvod::cloud {

namespace {

using account::AccountError;
using Kind = account::AccountError::Kind;

// Together these bound the pauses of one confirmation: 3 polls, each unfinished one followed by
// 700 ms, so 2.1 s at most plus the requests.
constexpr int kConfirmPolls = 3;
constexpr auto kConfirmPause = std::chrono::milliseconds(700);
// A pending e-mail sign-in is reused until this long before its codes expire.
constexpr std::uint64_t kEmailReuseMargin = 30;

// The code points with Unicode's White_Space property, so a no-break space or the ideographic
// space U+3000 is treated like a plain one.
bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Maps one code point to one code point, whatever the process locale is. The locale object is made
// once, on the first non-ASCII character, and kept; if it cannot be made, such characters stay
// unchanged.
char32_t to_lower(char32_t c) {
  if (c < 0x80) return (c >= 'A' && c <= 'Z') ? c + ('a' - 'A') : c;
  // glibc's C.UTF-8 carries the Unicode case tables.
  static const locale_t utf8_locale = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  if (!utf8_locale) return c;
  return static_cast<char32_t>(::towlower_l(static_cast<wint_t>(c), utf8_locale));
}

AppError bad_email() { return account_error(AccountError(Kind::BadEmail)); }

// Now plus the lifetime less the margin, held below the clock's end.
std::chrono::steady_clock::time_point reuse_deadline(std::uint64_t expires_s) {
  const auto now = std::chrono::steady_clock::now();
  // The comparison keeps the unsigned subtraction from wrapping: 600 gives 570, while 20 gives 0,
  // a deadline of now, which is never reused.
  const std::uint64_t wanted = expires_s > kEmailReuseMargin ? expires_s - kEmailReuseMargin : 0;
  // The seconds left before the clock's largest value, rounded down, so that adding the capped
  // lifetime cannot overflow however large a number the service sends.
  const auto room = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::time_point::max() - now);
  const std::uint64_t capped = std::min<std::uint64_t>(wanted, static_cast<std::uint64_t>(room.count()));
  return now + std::chrono::seconds(static_cast<std::int64_t>(capped));
}

// The device sign-in of a pending e-mail sign-in still inside its deadline.
std::optional<account::StartOut> reusable_email_start(Cloud& cloud) {
  auto pending = cloud.pending_email.get();
  if (pending && std::chrono::steady_clock::now() < pending->deadline) return std::move(pending->start);
  return std::nullopt;
}

}  // namespace

void real_pause(std::chrono::milliseconds d) { std::this_thread::sleep_for(d); }

AppResult<std::string> clean_email(std::string_view text) {
  if (!utf8::is_valid(text.begin(), text.end())) return err_of(bad_email());
  std::u32string chars = utf8::utf8to32(text);
  // first and last bound the kept half-open range; text of nothing but white space leaves it
  // empty, and the missing at sign then refuses it.
  std::size_t first = 0, last = chars.size();
  while (first < last && is_white_space(chars[first])) ++first;
  while (last > first && is_white_space(chars[last - 1])) --last;
  chars = chars.substr(first, last - first);
  for (auto& c : chars) c = to_lower(c);

  const auto at = chars.find(U'@');
  const bool has_space = std::any_of(chars.begin(), chars.end(), is_white_space);
  if (at == std::u32string::npos || at == 0 || chars.find(U'.', at + 1) == std::u32string::npos || has_space)
    return err_of(bad_email());
  return utf8::utf32to8(chars);
}

// Drops the spaces and dashes a pasted code may carry: "12-34 ab" becomes "1234ab". The result may
// be empty, and letters keep their case.
std::string clean_code(std::string_view text) {
  std::string out;
  for (char c : text)
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) out.push_back(c);
  return out;
}

AppStatus email_start(Cloud& cloud, const std::string& email) {
  const std::string address = TRY(clean_email(email));
  auto start = reusable_email_start(cloud);
  if (!start) {
    auto fresh = cloud.accounts().device_start();
    if (!fresh) return err_of(account_error(std::move(fresh).error()));
    // Stored before the mail is requested, so that after a failed send the next try reuses this
    // device start, unless the service called it expired.
    cloud.pending_email.set(PendingEmail{*fresh, reuse_deadline(fresh->expires_s)});
    start = std::move(fresh).value();
  }
  auto sent = cloud.accounts().email_start(address, start->user_code);
  if (!sent) {
    if (sent.error().kind() == Kind::Expired) cloud.pending_email.set(std::nullopt);
    return err_of(account_error(std::move(sent).error()));
  }
  return {};
}

AppResult<account::AccountStatus> email_confirm(Cloud& cloud, const std::string& email, const std::string& code,
                                                const Pause& pause) {
  const std::string address = TRY(clean_email(email));
  const std::string cleaned = clean_code(code);
  // The reuse deadline is not looked at here: a code typed during the last 30 seconds still goes
  // to the service, which decides whether it is valid.
  const auto pending = cloud.pending_email.get();
  if (!pending) return err_of(AppError::invalid("验证码过期了，请重新发送"));

  auto confirmed = cloud.accounts().email_confirm(address, pending->start.user_code, cleaned);
  if (!confirmed) {
    if (confirmed.error().kind() == Kind::Expired) cloud.pending_email.set(std::nullopt);
    return err_of(account_error(std::move(confirmed).error()));
  }
  // Confirming the code only authorises the device sign-in; the session itself comes from polling
  // it. An empty answer means not yet. A poll error or running out of polls leaves the pending
  // entry in place for another try.
  for (int i = 0; i < kConfirmPolls; ++i) {
    auto polled = cloud.accounts().device_poll(pending->start.device_code);
    if (!polled) return err_of(account_error(std::move(polled).error()));
    if (*polled) {
      cloud.pending_email.set(std::nullopt);
      hold(cloud, **polled);
      cloud.wake_sync();
      return account_status(cloud);
    }
    pause(kConfirmPause);
  }
  return err_of(AppError::ai("登录没有完成，请再试一次"));
}

AppResult<account::AccountStatus> password_sign_in(Cloud& cloud, const std::string& email,
                                                   const std::string& password) {
  const std::string address = TRY(clean_email(email));
  auto answer = cloud.accounts().password_sign_in(address, password);
  if (!answer) return err_of(account_error(std::move(answer).error()));
  // The session is read out of the answer's body, so an accepted password can still end in an
  // error here, before anything is held.
  auto session = cloud.accounts().take_session(answer->body);
  if (!session) return err_of(account_error(std::move(session).error()));
  return signed_in(cloud, *session);
}

AppStatus password_code(Cloud& cloud, const std::string& email) {
  const std::string address = TRY(clean_email(email));
  auto sent = cloud.accounts().password_code(address);
  if (!sent) return err_of(account_error(std::move(sent).error()));
  return {};
}

AppResult<account::AccountStatus> password_reset(Cloud& cloud, const std::string& email, const std::string& code,
                                                 const std::string& password) {
  const std::string address = TRY(clean_email(email));
  auto answer = cloud.accounts().password_reset(address, clean_code(code), password);
  if (!answer) return err_of(account_error(std::move(answer).error()));
  auto session = cloud.accounts().take_session(answer->body);
  if (!session) return err_of(account_error(std::move(session).error()));
  return signed_in(cloud, *session);
}

AppResult<SignInStart> start_sign_in(Cloud& cloud) {
  auto start = cloud.accounts().device_start();
  if (!start) return err_of(account_error(std::move(start).error()));
  // Only the device code is kept for poll_sign_in; the user code and address go back to the page.
  // A newer start replaces the code of an earlier one.
  cloud.pending_device.set(start->device_code);
  open_in_browser(start->verification_url);
  return SignInStart{start->user_code, start->verification_url, start->interval_s, start->expires_s};
}

AppResult<account::AccountStatus> poll_sign_in(Cloud& cloud) {
  const auto code = cloud.pending_device.get();
  if (!code) return err_of(AppError::invalid("没有正在进行的登录"));
  auto polled = cloud.accounts().device_poll(*code);
  if (!polled) {
    // Without the network, or without an answer in time, the same code can
    // be polled again later.
    const auto kind = polled.error().kind();
    // Any other error ends this sign-in, and the next poll then answers that none is in progress.
    if (kind != Kind::Network && kind != Kind::TimedOut) cloud.pending_device.set(std::nullopt);
    return err_of(account_error(std::move(polled).error()));
  }
  // Still unconfirmed in the browser: answered as a signed-out status, not as an error, with the
  // code kept for the next poll.
  if (!*polled) return account::AccountStatus::of(std::nullopt, std::nullopt);
  hold(cloud, **polled);
  cloud.pending_device.set(std::nullopt);
  cloud.wake_sync();
  return account_status(cloud);
}

void cancel_sign_in(Cloud& cloud) {
  cloud.pending_device.set(std::nullopt);
  cloud.pending_email.set(std::nullopt);
}

}  // namespace zuvod::cloud

namespace zuvod::json {

template <>
struct Record<cloud::SignInStart> {
  static constexpr std::string_view name = "SignInStart";
  // The page sees these names; "url" carries what the service calls the verification address.
  static constexpr auto fields = std::make_tuple(
      field("user_code", &cloud::SignInStart::user_code), field("url", &cloud::SignInStart::url),
      field("interval_s", &cloud::SignInStart::interval_s), field("expires_s", &cloud::SignInStart::expires_s));
};

}  // namespace zuvod::json

ZUVOD_JSON_RECORD(zuvod::cloud::SignInStart)
