#include "app/shell/origin_assets.h"

#include <brotli/decode.h>
#include <sodium.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>

#include <fmt/format.h>

#include "app/shell/bridge_js.h"
#include "app/shell/origin_guard.h"

namespace zuvod::shell::origin_assets {
namespace {

using origin_guard::kLoopback;
using origin_guard::trim;

constexpr std::size_t kMaxAssetBytes = 64u << 20;

// nullopt when the bytes are not a complete Brotli stream.
std::optional<std::string> brotli_decompress(std::span<const std::uint8_t> input) {
  std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> state(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
  if (!state) return std::nullopt;
  std::string out;
  const std::uint8_t* next_in = input.data();
  std::size_t avail_in = input.size();
  std::uint8_t buffer[64 * 1024];
  for (;;) {
    std::uint8_t* next_out = buffer;
    std::size_t avail_out = sizeof buffer;
    auto result = BrotliDecoderDecompressStream(state.get(), &avail_in, &next_in, &avail_out, &next_out, nullptr);
    out.append(reinterpret_cast<const char*>(buffer), sizeof buffer - avail_out);
    if (out.size() > kMaxAssetBytes) return std::nullopt;
    switch (result) {
      case BROTLI_DECODER_RESULT_SUCCESS:
        if (avail_in != 0) return std::nullopt;  // trailing bytes: not what was embedded
        return out;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT:
        continue;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT:  // truncated
      case BROTLI_DECODER_RESULT_ERROR:
        return std::nullopt;
    }
  }
}

std::size_t find_tag(const std::string& html, std::string_view name) {
  auto lower = [](char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); };
  for (std::size_t at = html.find('<'); at != std::string::npos; at = html.find('<', at + 1)) {
    if (html.size() - at < name.size() + 2) return std::string::npos;
    bool same = true;
    for (std::size_t i = 0; i < name.size() && same; ++i) same = lower(html[at + 1 + i]) == name[i];
    if (!same) continue;
    char after = html[at + 1 + name.size()];
    if (after == '>' || std::isspace(static_cast<unsigned char>(after)) || after == '/') return at;
  }
  return std::string::npos;
}

// Just after the opening tag `name`, or npos.
std::size_t after_tag(const std::string& html, std::string_view name) {
  auto at = find_tag(html, name);
  if (at == std::string::npos) return at;
  auto end = html.find('>', at);
  return end == std::string::npos ? end : end + 1;
}

}  // namespace

const EmbeddedAsset* AssetStore::file_of(std::string_view key) const {
  for (const auto& file : assets_.files) {
    if (file.path == key) return &file;
  }
  return nullptr;
}

bool AssetStore::has(std::string_view key) {
  std::lock_guard lock(mutex_);
  if (auto known = decodes_.find(key); known != decodes_.end()) return known->second;
  const bool decodes = find(key) != nullptr;
  decodes_.emplace(std::string(key), decodes);
  return decodes;
}

Bytes AssetStore::find(std::string_view key) const {
  const EmbeddedAsset* file = file_of(key);
  if (file == nullptr) return nullptr;
  std::lock_guard lock(decoding_);
  auto known = decoded_.find(key);
  if (known != decoded_.end()) {
    if (auto shared = known->second.lock()) return shared;
  }
  auto plain = brotli_decompress(file->brotli);
  if (!plain) return nullptr;
  auto bytes = std::make_shared<const std::string>(std::move(*plain));
  if (known != decoded_.end()) known->second = bytes;
  else decoded_.emplace(std::string(key), bytes);
  return bytes;
}

std::span<const std::uint8_t> AssetStore::stored(std::string_view key) const {
  const EmbeddedAsset* file = file_of(key);
  return file != nullptr ? file->brotli : std::span<const std::uint8_t>{};
}

std::span<const std::uint8_t> AssetStore::stored_gzip(std::string_view key) const {
  const EmbeddedAsset* file = file_of(key);
  return file != nullptr ? file->gzip : std::span<const std::uint8_t>{};
}

std::string AssetStore::etag(std::string_view key) {
  std::lock_guard lock(mutex_);
  if (auto hit = etags_.find(key); hit != etags_.end()) return hit->second;
  const auto bytes = stored(key);
  // Weak: the same file goes out Brotli-coded or plain (and perhaps
  // coded again by the server), all equivalent.
  std::string tag = "W/" + content_tag({reinterpret_cast<const char*>(bytes.data()), bytes.size()});
  etags_.emplace(std::string(key), tag);
  return tag;
}

std::string content_tag(std::string_view bytes) {
  unsigned char digest[16];
  crypto_generichash(digest, sizeof digest, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                     nullptr, 0);
  std::string hex(2 * sizeof digest + 1, '\0');
  sodium_bin2hex(hex.data(), hex.size(), digest, sizeof digest);
  hex.pop_back();
  return fmt::format("\"{}\"", hex);
}

bool accepts_coding(std::string_view header, std::string_view coding) {
  while (!header.empty()) {
    auto end = header.find(',');
    auto item = trim(header.substr(0, end));
    header = end == std::string_view::npos ? std::string_view{} : header.substr(end + 1);
    auto semicolon = item.find(';');
    auto name = trim(item.substr(0, semicolon));
    if (name.size() != coding.size() ||
        !std::equal(name.begin(), name.end(), coding.begin(), [](char a, char b) {
          return std::tolower(static_cast<unsigned char>(a)) == b;
        })) {
      continue;
    }
    if (semicolon == std::string_view::npos) return true;
    auto params = trim(item.substr(semicolon + 1));
    if (!params.starts_with("q=") && !params.starts_with("Q=")) return true;
    return std::strtod(std::string(params.substr(2)).c_str(), nullptr) > 0;
  }
  return false;
}

bool names_tag(std::string_view header, std::string_view tag) {
  auto opaque = [](std::string_view t) { return t.starts_with("W/") ? t.substr(2) : t; };
  while (!header.empty()) {
    auto end = header.find(',');
    auto item = trim(header.substr(0, end));
    header = end == std::string_view::npos ? std::string_view{} : header.substr(end + 1);
    if (item == "*" || (!item.empty() && opaque(item) == opaque(tag))) return true;
  }
  return false;
}

bool ends_with(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// The port never changes while we run, but the program does between launches
// on the same origin: files are revalidated rather than kept. The build names
// every file in its assets folder after its content, so a new program brings
// new names there, and the old ones never need asking about again.
std::string_view cache_control_for(std::string_view key) {
  return key.starts_with("/assets/") ? "max-age=31536000, immutable" : "no-cache";
}

// The page's own navigation relies on this: every unknown path yields the
// page document. `decoded_path` is already percent-decoded.
std::optional<Served> resolve(AssetStore& store, std::string_view decoded_path) {
  std::string_view path = decoded_path;
  if (ends_with(path, "/")) path.remove_suffix(1);
  std::string key = path.empty() ? "/index.html" : std::string(path);
  if (key.front() != '/') key.insert(key.begin(), '/');
  for (const std::string& candidate : {key, key + ".html", key + "/index.html", std::string("/index.html")}) {
    if (store.has(candidate)) return Served{candidate};
  }
  return std::nullopt;
}

std::string content_type_for(std::string_view key) {
  static const std::pair<std::string_view, std::string_view> kTypes[] = {
      {".html", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".json", "application/json"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".ico", "image/x-icon"},
      {".jpg", "image/jpeg"},
      {".webp", "image/webp"},
      {".woff2", "font/woff2"},
      {".woff", "font/woff"},
      {".ttf", "font/ttf"},
      {".wasm", "application/wasm"},
      {".txt", "text/plain; charset=utf-8"},
      {".map", "application/json"},
  };
  for (const auto& [extension, type] : kTypes) {
    if (ends_with(key, extension)) return std::string(type);
  }
  return "application/octet-stream";
}

std::string security_policy(int port, std::span<const std::string_view> script_hashes) {
  std::string policy = fmt::format(
      "default-src 'self'; img-src 'self' data:; style-src 'self' 'unsafe-inline'; "
      "font-src 'self' data:; connect-src ipc: http://{}:{}; frame-ancestors 'none'; script-src 'self'",
      kLoopback, port);
  for (auto hash : script_hashes) {
    policy += ' ';
    policy += hash;
  }
  return policy;
}

std::string with_bridge(std::string html) {
  const std::string bridge = fmt::format(R"(<script src="{}"></script><meta name="zuvod-shell">)", kBridgePath);
  if (auto at = after_tag(html, "head"); at != std::string::npos) return html.insert(at, bridge);
  // No head of its own: the parser opens one for our elements, as long as
  // they come after the doctype (before it the page would go into quirks mode).
  for (std::string_view tag : {"html", "!doctype"}) {
    if (auto at = after_tag(html, tag); at != std::string::npos) return html.insert(at, bridge);
  }
  return bridge + html;
}

namespace {

// Only a file found to decode is served, so this is a fault of the
// program's own memory, not of the request.
void fail_file(origin_answers::Response& res) {
  res.status = 500;
  origin_answers::send_plain(res, "Internal error", "text/plain; charset=utf-8");
}

// The bytes as embedded go out as they are.
void send_stored(origin_answers::Response& res, std::span<const std::uint8_t> stored, const char* coding,
                 const std::string& type) {
  res.set_header("Content-Encoding", coding);
  res.set_header("Content-Type", type);
  res.stored = stored;
}

}  // namespace

void answer_file(AssetStore& store, int port, const Request& req, origin_answers::Response& res) {
  auto served = resolve(store, req.path);
  if (!served) {
    res.status = 404;
    origin_answers::send_plain(res, "Not found", "text/plain; charset=utf-8");
    return;
  }
  res.set_header("Cache-Control", std::string(cache_control_for(served->key)));
  res.set_header("X-Content-Type-Options", "nosniff");
  if (ends_with(served->key, ".html")) {
    // Made for this response (policy, bridge): no validator, no stored coding.
    res.set_header("Content-Security-Policy", security_policy(port, store.script_hashes()));
    // Another page on this machine is same-site with us: framed there, a
    // click on it would be a click here.
    res.set_header("X-Frame-Options", "DENY");
    const auto page = store.find(served->key);
    if (!page) return fail_file(res);
    origin_answers::send_plain(res, with_bridge(*page), content_type_for(served->key));
    return;
  }
  const std::string tag = store.etag(served->key);
  res.set_header("ETag", tag);
  res.set_header("Vary", "Accept-Encoding");
  if (names_tag(req.header("If-None-Match"), tag)) {
    res.status = 304;
    return;
  }
  // The bytes as embedded: coding the bundle again per request cost
  // seconds. Brotli for browsers, gzip for the window's web view, which
  // asks for no Brotli.
  const std::string accepted = req.header("Accept-Encoding");
  if (accepts_coding(accepted, "br")) {
    return send_stored(res, store.stored(served->key), "br", content_type_for(served->key));
  }
  if (const auto gzip = store.stored_gzip(served->key); !gzip.empty() && accepts_coding(accepted, "gzip")) {
    return send_stored(res, gzip, "gzip", content_type_for(served->key));
  }
  // Plain, decoded once for every answer sending it meanwhile: coding them
  // again is for slow links, not for loopback.
  auto plain = store.find(served->key);
  if (!plain) return fail_file(res);
  res.set_header("Content-Type", content_type_for(served->key));
  res.shared = std::move(plain);
}

}  // namespace zuvod::shell::origin_assets
