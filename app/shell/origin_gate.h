// Who gets in: the checks a request passes as soon as its head is in,
// before any of its body is read. Every request must name our host (a page
// on another name could otherwise read our files or spend the token); /ipc
// and /events need our origin when one is given and the key cookie; /ipc
// its call tag; /events the fetch metadata of our own page's script. Only a
// call that passes every check may send a body, and no larger than the cap.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "app/shell/origin_body.h"
#include "app/shell/origin_guard.h"
#include "app/shell/origin_request.h"

namespace zuvod::shell {

class Gate {
 public:
  Gate(std::string host, std::string key, std::size_t max_call_bytes)
      : host_(std::move(host)), key_(std::move(key)), max_call_bytes_(max_call_bytes) {}

  const std::string& key() const { return key_; }

  bool our_host(const Request& req) const;

  // The checks every /ipc and /events request must pass.
  bool trusted(const Request& req) const;

  // The call's tag, for a call that passes every check.
  std::optional<origin_guard::IpcTag> call_tag(const Request& req) const;

  // Why a request is refused as soon as its head is in (its status), or
  // nothing when it may go on.
  std::optional<int> refusal(const Request& req, const origin_body::Declared& body) const;

  // A client without the key: not the page, nor a browser exchanging the
  // one-time token for it.
  bool keyless(const Request& req) const { return !origin_guard::has_key_cookie(req, key_) && !exchanges_token(req); }

  static bool exchanges_token(const Request& req) {
    return (req.path == "/" || req.path.empty()) && req.has_param("k");
  }

  // Whether the request comes from our own page's script (see origin.h).
  bool from_our_script(const Request& req) const;

 private:
  const std::string host_;  // "127.0.0.1:PORT"
  const std::string key_;
  const std::size_t max_call_bytes_;
};

}  // namespace zuvod::shell
