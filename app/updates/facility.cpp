/*
 * Carries out the network and signature work of an application update. build makes two HTTP
 * clients that differ only in their size limit, one for manifests and one for packages. check then
 * reads a manifest into an Update, download fetches the package that Update names, and verify
 * tests the bytes against its signature. download does not verify by itself, so a caller must call
 * verify before using the bytes.
 */
#include "app/updates/facility.h"

#include <fmt/format.h>

#include <charconv>

#include "app/updates/minisign.h"
#include "app/updates/version.h"

namespace zuvod::updates {

namespace {

// A value of another type is treated like a missing one, so a number under "version" ends in the
// same error as no version.
std::optional<std::string> string_at(const json::Value& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

std::string transfer_failure(const http::Failure& failure, std::size_t cap) {
  switch (failure.kind) {
    case http::FailureKind::refused:
    case http::FailureKind::connect:
    case http::FailureKind::send:
      return fmt::format("连不上更新服务：{}", failure.text);
    case http::FailureKind::too_large:
      return fmt::format("下载中断：文件超过了 {} 字节的上限", cap);
    // Timeouts, receive errors and cancellations end up here and are worded as an interrupted
    // download.
    default:
      return fmt::format("下载中断：{}", failure.text);
  }
}

Status https_only(const std::string& url) {
  if (!url.starts_with("https://")) return err(fmt::format("连不上更新服务：{}", "只接受 https 地址"));
  return {};
}

// The package entry for this machine: under "platforms", else at the top.
std::optional<std::pair<std::string, std::string>> package_of(const json::Value& manifest) {
  if (auto platforms = manifest.find("platforms"); platforms != manifest.end() && platforms->is_object()) {
    if (auto mine = platforms->find(std::string(platform_key())); mine != platforms->end() && mine->is_object()) {
      auto url = string_at(*mine, "url");
      auto signature = string_at(*mine, "signature");
      // Address and signature are taken from the same place and never mixed: a platform entry
      // lacking either one is passed over for the pair at the top level.
      if (url && signature) return std::make_pair(*url, *signature);
    }
  }
  auto url = string_at(manifest, "url");
  auto signature = string_at(manifest, "signature");
  if (url && signature) return std::make_pair(*url, *signature);
  return std::nullopt;
}

std::optional<std::uint64_t> announced_length(const http::Headers& headers) {
  for (const auto& [name, value] : headers) {
    // The comparison is exact, so it finds the header only under a lower-case name.
    if (name != "content-length") continue;
    std::uint64_t n = 0;
    auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
    // The whole value must be digits that fit 64 bits. "1048576" is taken, while "10, 10" stops at
    // the comma and is skipped, leaving the length unknown.
    if (ec == std::errc() && end == value.data() + value.size()) return n;
  }
  return std::nullopt;
}

}  // namespace

std::string_view platform_key() {
#if defined(__aarch64__)
  // The choice is made when the program is compiled, and the text is the key looked up under
  // "platforms" in the manifest.
  return "linux-aarch64";
#else
  return "linux-x86_64";
#endif
}

Result<Facility> Facility::build(const std::optional<json::Value>& config, std::string current,
                                 std::vector<std::string> endpoints, std::chrono::seconds timeout, const Feed& feed) {
  if (!config || !config->is_object()) return err("这个版本没有配置更新服务");
  Facility f;
  f.pubkey_ = string_at(*config, "pubkey").value_or("");
  f.current_ = std::move(current);
  f.endpoints_ = std::move(endpoints);
  http::Options options = feed.http;
  options.total_timeout = timeout;
  // The size limit belongs to a client, not to a request, which is why manifests and packages need
  // a client each.
  options.max_body = feed.largest_manifest;
  f.manifests_ = TRY(http::Client::make(options));
  options.max_body = feed.largest_package;
  f.packages_ = TRY(http::Client::make(options));
  return f;
}

Result<std::optional<Update>> Facility::check() const {
  // This text is returned only when the endpoint list is empty; otherwise the last endpoint's
  // failure replaces it.
  std::string failure = "没有可以检查的更新地址";
  for (const auto& endpoint : endpoints_) {
    auto found = check_one(endpoint);
    // An answer of "nothing newer" is a success too and ends the loop, so later endpoints are
    // asked only after a failure.
    if (found) return found;
    failure = std::move(found).error();
  }
  return err(std::move(failure));
}

Result<std::optional<Update>> Facility::check_one(const std::string& endpoint) const {
  TRY(https_only(endpoint));
  auto answer = manifests_->send(http::Request{"GET", endpoint, {}, ""});
  if (!answer) return err(transfer_failure(answer.error(), manifests_->options().max_body));
  if (answer->status == 204) return std::optional<Update>{};
  if (answer->status != 200) return err(fmt::format("更新服务回了 {}", answer->status));

  auto doc = json::parse(answer->body);
  if (!doc || !doc->value.is_object())
    return err(fmt::format("更新清单读不懂：{}", doc ? std::string("不是 JSON 对象") : doc.error()));
  const json::Value& manifest = doc->value;
  const auto version = string_at(manifest, "version");
  // The version must parse before it is compared, so a malformed one is reported as an error and
  // not taken for "nothing newer".
  if (!version || !parse_version(*version)) return err("更新清单里的版本号不对");
  // An equal version is not an update: running 1.2.0 against a manifest for 1.2.0 gives nothing.
  // The package is looked up only afterwards, so an up-to-date program does not fail over a
  // manifest that lacks its platform.
  if (!version_below(current_, *version)) return std::optional<Update>{};
  const auto package = package_of(manifest);
  if (!package) return err(fmt::format("更新清单里没有 {} 的安装包", platform_key()));

  Update update;
  update.version = *version;
  update.notes = string_at(manifest, "notes");
  update.current = current_;
  update.download_url = package->first;
  update.signature = package->second;
  update.manifest = manifest;
  return std::optional<Update>{std::move(update)};
}

Result<std::string> Facility::download(const Update& update, const ChunkFn& on_chunk) const {
  TRY(https_only(update.download_url));
  const std::size_t cap = packages_->options().max_body;
  std::string bytes;
  // Zero means that no response headers have arrived, which the checks after the transfer use to
  // tell a connection failure from an HTTP error.
  long status = 0;
  std::optional<std::uint64_t> total;
  bool oversized = false;
  auto answer = packages_->stream(
      http::Request{"GET", update.download_url, {}, ""},
      [&](long s, const http::Headers& headers) {
        status = s;
        total = announced_length(headers);
        // With a limit of 100 bytes and an announced 150, the first chunk is refused and nothing
        // is stored. A response without a usable length is not marked here and is left to the
        // client's own limit.
        oversized = total && *total > cap;
      },
      [&](std::string_view chunk) {
        // An error page or an announced oversize is not read any further.
        if (status < 200 || status > 299 || oversized) return false;
        bytes.append(chunk);
        if (on_chunk) on_chunk(chunk.size(), total);
        return true;
      });
  // These two tests come before the one on answer because stopping in the chunk callback may
  // itself surface as a transfer failure, whose text would hide the real reason.
  if (oversized) return err(fmt::format("下载中断：文件超过了 {} 字节的上限", cap));
  if (status != 0 && (status < 200 || status > 299)) return err(fmt::format("更新服务回了 {}", status));
  if (!answer) return err(transfer_failure(answer.error(), cap));
  if (answer->status < 200 || answer->status > 299) return err(fmt::format("更新服务回了 {}", answer->status));
  return bytes;
}

// The key comes from the configuration given to build and the signature from the manifest, so the
// update must be the one whose address the bytes were downloaded from.
Status Facility::verify(std::string_view bytes, const Update& update) const {
  return minisign::verify_encoded(pubkey_, bytes, update.signature,
                                  {"更新服务的公钥格式不对", "安装包的签名格式不对", "安装包的签名对不上，没有用"});
}

}  // namespace zuvod::updates
