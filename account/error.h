// The one error of the account-service client. Its display text is the whole
// message the user sees, so it never carries a token, a password or an
// answer's raw text beyond what the service chose to say in "message".
#pragma once

#include <string>
#include <string_view>

#include "core/result.h"

namespace zuvod::account {

class AccountError {
 public:
  enum class Kind {
    Network,
    TimedOut,
    NotSignedIn,
    Expired,
    BadCode,
    BadEmail,
    SlowDown,
    NoCredit,
    WrongPassword,
    WeakPassword,
    Server,
  };

  AccountError(Kind kind) : kind_(kind) {}  // NOLINT(implicit): errors are named by their kind
  // The message is cut to kLongestMessage characters.
  static AccountError server(std::string_view message);

  Kind kind() const { return kind_; }
  // What a Server error carries; empty for the other kinds.
  const std::string& message() const { return message_; }
  std::string display() const;

  bool operator==(const AccountError&) const = default;

 private:
  AccountError(Kind kind, std::string message) : kind_(kind), message_(std::move(message)) {}
  Kind kind_;
  std::string message_;
};

// What a Server error keeps of its message, in characters. The service's
// messages are a sentence or two; a longer text is no message for a person
// (the page shows it in a one-line notice) and is cut, so a service gone
// wrong cannot push megabytes through every layer to the page.
inline constexpr std::size_t kLongestMessage = 300;

template <class T>
using AccountResult = Result<T, AccountError>;

// "unexpected answer: {why}": an answer the client could not read.
AccountError unexpected_answer(const std::string& why);

}  // namespace zuvod::account
