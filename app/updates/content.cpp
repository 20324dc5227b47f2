/*
 * Fetches, checks, stores and serves content packs. check_content asks each base through pack_at,
 * which fetches the pack and its signature and passes them to accept; a newer pack is saved to
 * disk and then put into the shared Content object. load_saved sends the saved pair through the
 * same accept at start-up, so the disk copy gets no shortcut past the signature. Readers on other
 * threads take copies from Content under a shared lock.
 */
#include "app/updates/content.h"

#include <fmt/format.h>

#include <iterator>
#include <mutex>
#include <system_error>

#include "platform/files.h"
#include "app/updates/minisign.h"
#include "app/updates/text.h"
#include "app/updates/version.h"
#include "core/unitext.h"

namespace zuvod::json {

template <>
struct Record<updates::ContentPack> {
  using P = updates::ContentPack;
  static constexpr std::string_view name = "ContentPack";
  // The quoted names are the JSON keys of the pack file, so changing one changes the format that
  // published packs must follow.
  static constexpr auto fields =
      std::make_tuple(field("version", &P::version), field("min_app", &P::min_app, Need::Optional),
                      field("prompts", &P::prompts, Need::Default), field("rules", &P::rules, Need::Optional),
                      field("live", &P::live, Need::Optional));
};

}  // namespace zuvod::json

ZUVOD_JSON_CODEC(zuvod::updates::ContentPack);
ZUVOD_JSON_RECORD(zuvod::updates::ContentPack)

namespace zuvod::updates {

namespace {

constexpr auto kContentTimeout = std::chrono::seconds(20);

std::optional<std::string> read_file(const std::filesystem::path& path) {
  auto bytes = files::read_regular(path);
  if (!bytes) return std::nullopt;
  return std::move(bytes).value();
}

std::filesystem::path content_folder(const std::filesystem::path& data_dir) {
  return data_dir / std::string(kContentFolder);
}

// The temporary file sits beside its target, as content.json.new next to content.json, so the
// replacement stays inside one folder.
Status write_file(const std::filesystem::path& target, std::string_view bytes) {
  auto temp = target;
  temp += ".new";
  return files::write_replacing(target, temp, bytes);
}

// Both files of the pair, each replaced whole, the pack first: a failure in
// between leaves a pair that no longer verifies, which the next start skips.
Status save_pair(const std::filesystem::path& data_dir, std::string_view bytes, std::string_view signature) {
  const auto folder = content_folder(data_dir);
  TRY(files::create_folders(folder));
  TRY(write_file(folder / std::string(kPackFile), bytes));
  TRY(write_file(folder / std::string(kSignatureFile), signature));
  return {};
}

// A pack as one base published it.
struct Published {
  // The downloaded bytes are kept next to the parsed pack because the signature covers those exact
  // bytes; a pack written out again from its members could differ and fail to verify at the next
  // start.
  ContentPack pack;
  std::string bytes;
  std::string signature;
};

// One base's pack, nothing when it publishes none, or its failure.
Result<std::optional<Published>> pack_at(
    const http::Client& client, const std::string& base, const Channel& channel, std::string_view running_version,
    std::optional<std::uint64_t> current) {
  auto bytes = TRY(fetch(client, base + std::string(kPackFile)));
  // A missing pack file means that this base publishes none, which is not an error. A missing
  // signature beside an existing pack is one, and it sends check_content on to the next base.
  if (!bytes) return std::optional<Published>{};
  auto signature = TRY(fetch(client, base + std::string(kSignatureFile)));
  if (!signature) return err("内容包没有签名，没有用");
  if (!is_utf8(*signature)) return err("签名格式不对");
  auto pack = TRY(accept(*bytes, *signature, channel.key, running_version, current));
  // The strings are moved only now because accept reads both of them through views.
  return std::optional{Published{std::move(pack), std::move(*bytes), std::move(*signature)}};
}

}  // namespace

// ---- the pack in use ----

std::optional<std::uint64_t> Content::version() const {
  std::shared_lock lock(mutex_);
  if (!pack_) return std::nullopt;
  return pack_->version;
}

void Content::replace(ContentPack pack) {
  std::optional<ContentPack> old;
  {
    std::unique_lock lock(mutex_);
    // Only the exchange runs under the exclusive lock, so readers are held up for a move and not
    // for freeing the old prompts and JSON values.
    old = std::exchange(pack_, std::move(pack));
  }
  // The old pack is freed outside the lock.
}

std::string Content::prompt(std::string_view name, std::string_view builtin) const {
  std::shared_lock lock(mutex_);
  if (pack_) {
    // A prompt that is blank after trimming counts as absent, so a pack cannot blank out a
    // built-in text. The name is turned into a std::string because the map's default comparison
    // does not look up by string_view.
    if (auto it = pack_->prompts.find(std::string(name)); it != pack_->prompts.end() && !unitext::trim(it->second).empty())
      return it->second;
  }
  return std::string(builtin);
}

std::optional<json::Value> Content::live() const {
  std::shared_lock lock(mutex_);
  // The copy is made while the lock is held; a reference into pack_ could dangle as soon as
  // replace ran.
  return pack_ ? pack_->live : std::nullopt;
}

std::optional<json::Value> Content::rules() const {
  std::shared_lock lock(mutex_);
  return pack_ ? pack_->rules : std::nullopt;
}

Content& current_content() {
  // Process-wide by nature: the AI tasks and the parameter module ask for
  // prompts and numbers without any handle to pass it through.
  static Content content;
  return content;
}

std::string prompt(std::string_view name, std::string_view builtin) {
  return current_content().prompt(name, builtin);
}
std::optional<json::Value> content_live() { return current_content().live(); }
std::optional<json::Value> content_rules() { return current_content().rules(); }

// ---- reading and checking a pack ----

Result<ContentPack> read_pack(std::string_view bytes) {
  auto doc = json::parse(bytes);
  if (!doc) return err(fmt::format("内容包读不懂：{}", doc.error()));
  // The array form the record reader also takes is not a pack file.
  if (!doc->value.is_object()) {
    // invalid_type reports by throwing, so the exception is caught here and its text becomes the
    // reason in an ordinary error result.
    try {
      json::invalid_type(doc->value, "struct ContentPack");
    } catch (const json::ReadError& e) {
      return err(fmt::format("内容包读不懂：{}", e.what()));
    }
  }
  auto pack = json::from_value<ContentPack>(doc->value, json::Reader(&doc->duplicates));
  if (!pack) return err(fmt::format("内容包读不懂：{}", pack.error()));
  return pack;
}

Status verify(std::string_view key, std::string_view bytes, std::string_view signature) {
  // The three texts stand for a bad key, a bad signature format and a signature that does not
  // match, in that order.
  return minisign::verify_encoded(key, bytes, signature, {"公钥格式不对", "签名格式不对", "签名对不上，内容包没有用"});
}

Result<ContentPack> accept(std::string_view bytes, std::string_view signature, std::string_view key,
                           std::string_view running_version, std::optional<std::uint64_t> current_version) {
  // The signature is checked before anything is parsed, so the JSON reader sees only bytes signed
  // with the channel's key.
  TRY(verify(key, bytes, signature));
  auto pack = TRY(read_pack(bytes));
  if (pack.min_app && version_below(running_version, *pack.min_app))
    return err(fmt::format("内容包要 {} 以上的 App", *pack.min_app));
  // An equal version passes here and is sorted out by check_content. With version 7 in use, 6 is
  // refused, 7 is accepted but reported as unchanged, and 8 is saved and taken.
  if (current_version && pack.version < *current_version) return err("内容包比正在用的旧");
  return pack;
}

// Each failure just returns and leaves the target as it was. The minimum application version is
// tested again, so a pack saved under a newer build is dropped when an older build that it
// excludes starts.
void load_saved(const std::filesystem::path& data_dir, const Channel& channel, std::string_view running_version,
                Content& into) {
  const auto folder = content_folder(data_dir);
  const auto bytes = read_file(folder / std::string(kPackFile));
  if (!bytes) return;
  const auto signature = read_file(folder / std::string(kSignatureFile));
  if (!signature || !is_utf8(*signature)) return;
  // No current version is passed, so a saved pack of any version number may load.
  auto pack = accept(*bytes, *signature, channel.key, running_version, std::nullopt);
  if (pack) into.replace(std::move(pack).value());
}

// ---- fetching ----

Result<std::optional<std::string>> fetch(const http::Client& client, const std::string& url) {
  // The channel's bases are https; this keeps any other address out however
  // it was put together.
  if (!url.starts_with("https://")) return err(fmt::format("连不上更新服务：{}", "只接受 https 地址"));
  auto answer = client.send(http::Request{"GET", url, {}, ""});
  if (!answer) {
    const auto& failure = answer.error();
    // The first group of failures is worded as being unable to reach the service, the last as an
    // interrupted download; the size case names the limit from the client's own options.
    switch (failure.kind) {
      case http::FailureKind::refused:
      case http::FailureKind::connect:
      case http::FailureKind::send:
        return err(fmt::format("连不上更新服务：{}", failure.text));
      case http::FailureKind::too_large:
        return err(fmt::format("下载中断：文件超过了 {} 字节的上限", client.options().max_body));
      case http::FailureKind::timeout:
      case http::FailureKind::receive:
      case http::FailureKind::cancelled:
        return err(fmt::format("下载中断：{}", failure.text));
    }
  }
  // 404 is picked out before the range test below, which would otherwise turn "publishes none"
  // into an error.
  if (answer->status == 404) return std::optional<std::string>{};
  // A redirect is not followed, wherever it points: a file is only ever
  // taken from the endpoint that was asked.
  if (answer->status < 200 || answer->status > 299) return err(fmt::format("更新服务回了 {}", answer->status));
  return std::optional<std::string>{std::move(answer->body)};
}

// ---- the content check ----

Result<ContentCheck> check_content(const std::filesystem::path& data_dir, const Channel& channel,
                                   std::string_view running_version, const http::Options& client_options,
                                   Content& into) {
  // The caller's options are copied so that the timeout and size limit set here apply to this
  // check alone.
  http::Options options = client_options;
  options.total_timeout = kContentTimeout;
  options.max_body = kLargestContentFile;
  auto client = TRY(http::Client::make(options));
  // The version is read once, so each base is measured against the same number.
  const auto current = into.version();

  std::optional<Published> found;
  bool some_base_has_none = false;
  std::string failure;
  for (const auto& base : channel.bases) {
    // A base whose pack is older than the one in use fails inside accept, so a stale base does not
    // end the search. The first acceptable pack does, even if a later base has a higher version.
    auto at = pack_at(*client, base, channel, running_version, current);
    if (!at) {
      failure = std::move(at).error();
    } else if (!*at) {
      some_base_has_none = true;
    } else {
      found = std::move(*at);
      break;
    }
  }
  if (!found) {
    // One base without a pack makes the result unchanged even when the others failed; otherwise
    // the last failure is returned.
    if (some_base_has_none) return ContentCheck::unchanged;
    return err(std::move(failure));
  }
  if (current && found->pack.version == *current) return ContentCheck::unchanged;
  // Saving comes first: if it fails, the check returns the error and the pack in use stays in
  // place.
  TRY(save_pair(data_dir, found->bytes, found->signature));
  into.replace(std::move(found->pack));
  return ContentCheck::changed;
}

}  // namespace zuvod::updates
