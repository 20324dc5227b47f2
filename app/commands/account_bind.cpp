/*
 * Registers the account commands with the dispatcher, tying each command name to its function and
 * to the argument keys it reads. Inputs::handle goes with functions that take the App first,
 * Inputs::none with the one that takes only its arguments. The keys stand in the order of the
 * function's remaining parameters.
 */
#include <optional>
#include <string>

#include "app/commands/account.h"
#include "app/commands/bindings.h"
#include "app/dispatch.h"

namespace zuvod::commands {

void bind_account(dispatch::Dispatcher& d) {
  using dispatch::arm;
  using dispatch::Inputs;
  using dispatch::key;
  using dispatch::Mode;
  using Text = std::string;
  // Every one but opening a page waits on the account service: on the task pool.
  d.add("account_email_start", Mode::async, arm<Inputs::handle>(account_email_start, key<Text>("email")));
  d.add("account_email_confirm", Mode::async,
        arm<Inputs::handle>(account_email_confirm, key<Text>("email"), key<Text>("code")));
  d.add("account_password_sign_in", Mode::async,
        arm<Inputs::handle>(account_password_sign_in, key<Text>("email"), key<Text>("password")));
  d.add("account_password_code", Mode::async, arm<Inputs::handle>(account_password_code, key<Text>("email")));
  // All three values are texts, so two keys in the wrong order would still compile and would pass,
  // say, the code as the password.
  d.add("account_password_reset", Mode::async,
        arm<Inputs::handle>(account_password_reset, key<Text>("email"), key<Text>("code"), key<Text>("password")));
  // The current password is read as an optional to match the function's parameter; the new one is
  // a plain text.
  d.add("account_password_change", Mode::async,
        arm<Inputs::handle>(account_password_change, key<std::optional<Text>>("current"), key<Text>("password")));
  d.add("account_status", Mode::async, arm<Inputs::handle>(account_status));
  d.add("account_start_sign_in", Mode::async, arm<Inputs::handle>(account_start_sign_in));
  d.add("account_poll_sign_in", Mode::async, arm<Inputs::handle>(account_poll_sign_in));
  d.add("account_cancel_sign_in", Mode::async, arm<Inputs::handle>(account_cancel_sign_in));
  d.add("account_sign_out", Mode::async, arm<Inputs::handle>(account_sign_out));
  d.add("account_open_web", Mode::sync, arm<Inputs::none>(account_open_web, key<Text>("page")));
}

}  // namespace zuvod::commands
