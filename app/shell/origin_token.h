// The one-time token of the printed address: the first navigation with it
// gets the key cookie, and then it is spent. It counts as spent only once
// the answer carrying the cookie was delivered, that is written whole to
// the connection it was asked on: a navigation whose connection ended first
// (a browser that gave up waiting) never had the cookie, and the address
// still opens. While an answer with the cookie is going out, the token is
// held for it, and no other request gets the cookie too.
#pragma once

#include <mutex>
#include <string>
#include <string_view>

namespace zuvod::shell {

class EntryToken {
 public:
  explicit EntryToken(std::string token) : token_(std::move(token)) {}

  const std::string& text() const { return token_; }

  // Whether `given` may have the cookie now; it then holds the token until
  // settle.
  bool take(std::string_view given);

  // The answer of a successful take went out whole (spent) or not (free
  // again).
  void settle(bool delivered);

 private:
  const std::string token_;
  std::mutex mutex_;
  bool held_ = false;
  bool spent_ = false;
};

}  // namespace zuvod::shell
