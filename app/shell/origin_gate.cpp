#include "app/shell/origin_gate.h"

#include <fmt/format.h>

namespace zuvod::shell {
namespace {

// The longest path a request may name: ours are a few dozen bytes.
constexpr std::size_t kMaxPathBytes = 1024;

std::optional<std::string> single(const Request& req, std::string_view name) {
  if (req.header_count(name) != 1) return std::nullopt;
  return req.header(name);
}

}  // namespace

bool Gate::our_host(const Request& req) const { return single(req, "Host") == host_; }

bool Gate::trusted(const Request& req) const {
  if (!our_host(req)) return false;
  const auto origins = req.header_count("Origin");
  if (origins > 1) return false;
  if (origins == 1 && req.header("Origin") != fmt::format("http://{}", host_)) return false;
  return origin_guard::has_key_cookie(req, key_);
}

std::optional<origin_guard::IpcTag> Gate::call_tag(const Request& req) const {
  if (!trusted(req)) return std::nullopt;
  const auto tag = single(req, "X-Zuvod-Ipc");
  if (!tag) return std::nullopt;
  return origin_guard::parse_ipc_tag(*tag);
}

std::optional<int> Gate::refusal(const Request& req, const origin_body::Declared& body) const {
  if (req.path.size() > kMaxPathBytes) return 414;
  if (!our_host(req)) return 403;
  if (!body.follows) return std::nullopt;
  if (!body.readable) return 400;
  if (body.length && *body.length > max_call_bytes_) return 413;
  if (req.method != "POST" || !req.path.starts_with("/ipc/")) return 404;
  if (!call_tag(req)) return 403;
  // The parts of a form would be read past our cap; the page sends JSON.
  if (req.header("Content-Type").starts_with("multipart/form-data")) return 415;
  return std::nullopt;
}

// The key cookie is SameSite, but a page on another port of this machine
// is same-site with us: its <img src=".../events"> carries the cookie, and
// enough of them would end the real page's stream. So a stream is opened
// only for our own page's script. A browser tells by its fetch metadata
// (Chromium and WebKitGTK send it, and no page can change it); a request
// without any must show our origin in Origin or Referer.
bool Gate::from_our_script(const Request& req) const {
  const bool has_metadata =
      req.has_header("Sec-Fetch-Site") || req.has_header("Sec-Fetch-Mode") || req.has_header("Sec-Fetch-Dest");
  if (has_metadata) {
    const auto dest = single(req, "Sec-Fetch-Dest");
    const auto mode = single(req, "Sec-Fetch-Mode");
    return single(req, "Sec-Fetch-Site") == "same-origin" && (!req.has_header("Sec-Fetch-Dest") || dest == "empty") &&
           (!req.has_header("Sec-Fetch-Mode") || mode == "cors" || mode == "same-origin");
  }
  const std::string own = fmt::format("http://{}", host_);
  if (single(req, "Origin") == own) return true;
  const auto referer = single(req, "Referer");
  return referer && referer->starts_with(own + "/");
}

}  // namespace zuvod::shell
