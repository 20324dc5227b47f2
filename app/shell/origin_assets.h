// The embedded front end as the origin serves it: each file as stored (Brotli
// or gzip) or decoded, once for all the requests that need it at the same
// time, its validator, type and caching rule, the page document for any path
// that names no file, and the document's security policy and bridge script.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "app/shell/assets.h"
#include "app/shell/origin_answers.h"
#include "app/shell/origin_request.h"

namespace zuvod::shell::origin_assets {

using Bytes = std::shared_ptr<const std::string>;

// Browsers take the stored codings. Plain bytes are decoded when asked for
// and kept only while some answer still sends them (a few MB the program
// would otherwise hold for clients that hardly ever come); every request
// that asks meanwhile shares that one copy, so clients that take no coding
// and read slowly cost one decoded file between them, not one each.
class AssetStore {
 public:
  explicit AssetStore(EmbeddedAssets assets) : assets_(assets) {}

  // Whether the key names a file whose bytes decode (checked once).
  bool has(std::string_view key);

  // The file's bytes, decoded (or shared with the answers still sending
  // them), or null when the key is absent or its bytes are corrupt.
  Bytes find(std::string_view key) const;

  // The file's bytes as embedded (Brotli); empty when absent.
  std::span<const std::uint8_t> stored(std::string_view key) const;

  // The file's bytes gzip-coded; empty when absent or not stored so.
  std::span<const std::uint8_t> stored_gzip(std::string_view key) const;

  // A validator of the file's bytes: they only change with the program.
  std::string etag(std::string_view key);

  std::span<const std::string_view> script_hashes() const { return assets_.script_hashes; }

 private:
  const EmbeddedAsset* file_of(std::string_view key) const;

  EmbeddedAssets assets_;
  std::mutex mutex_;
  std::map<std::string, bool, std::less<>> decodes_;
  std::map<std::string, std::string, std::less<>> etags_;
  // Held while a file is decoded, so that requests arriving together wait
  // for one decoding rather than each making its own.
  mutable std::mutex decoding_;
  mutable std::map<std::string, std::weak_ptr<const std::string>, std::less<>> decoded_;
};

// Whether an Accept-Encoding value admits `coding` (a q of 0 refuses it).
bool accepts_coding(std::string_view header, std::string_view coding);

// A strong validator of `bytes`: a quoted digest, the same for the same
// bytes in every run.
std::string content_tag(std::string_view bytes);

// Whether an If-None-Match value names `tag` (weakly compared) or is "*".
bool names_tag(std::string_view header, std::string_view tag);

struct Served {
  std::string key;
};

bool ends_with(std::string_view text, std::string_view suffix);

// The Cache-Control value for the file under `key`.
std::string_view cache_control_for(std::string_view key);

// The file served for a request's path: the page document for every path
// that names no file. `decoded_path` is already percent-decoded.
std::optional<Served> resolve(AssetStore& store, std::string_view decoded_path);

// The Content-Type for the file under `key`, by its extension.
std::string content_type_for(std::string_view key);

// The Content-Security-Policy of the page's documents.
std::string security_policy(int port, std::span<const std::string_view> script_hashes);

// The document with the bridge script first in its head.
std::string with_bridge(std::string html);

// Answers `req` with the file its path names (the page document, with its
// policy and bridge, for a path that names none): as stored, in the coding
// the client takes, or decoded; 304 for a version the client holds.
void answer_file(AssetStore& store, int port, const Request& req, origin_answers::Response& res);

}  // namespace zuvod::shell::origin_assets
