/*
 * Runs one update check from claiming the shared update state to the final status shown to the
 * user. check asks the channel's bases in order through check_app, which uses a Facility to fetch
 * the manifest, download the package and verify it, and stops at the first base that makes an
 * offer. A verified package is handed to app.updates as the pending update; progress and outcome
 * go out through emit_status.
 */
#include "app/updates/check.h"

#include <fmt/format.h>

#include "platform/http.h"
#include "app/updates/facility.h"
#include "app/updates/status.h"
#include "app/updates/version.h"

namespace zuvod::updates {

namespace {

constexpr std::chrono::milliseconds kProgressInterval{500};
constexpr std::string_view kManifestFile = "latest.json";

}  // namespace

// The interval starts at construction, so even the first report waits. Calling now_ here works
// because it is declared, and so initialised, before last_.
ProgressGate::ProgressGate(Clock now) : now_(std::move(now)), last_(now_()) {}

bool ProgressGate::due() {
  const auto now = now_();
  if (now - last_ <= kProgressInterval) return false;
  last_ = now;
  return true;
}

std::optional<std::string> reinstall_page(const json::Value& manifest, std::string_view running_version) {
  if (!manifest.is_object()) return std::nullopt;
  auto below = manifest.find("reinstall_below");
  if (below == manifest.end() || !below->is_string() ||
      !version_below(running_version, below->get_ref<const std::string&>()))
    return std::nullopt;
  auto page = manifest.find("installer_page");
  if (page == manifest.end() || !page->is_string()) return std::string();
  return page->get<std::string>();
}

Result<std::optional<Offer>> check_app(const std::string& base, App& app, const Channel& channel) {
  const std::string manifest_url = base + std::string(kManifestFile);
  if (!http::host_of(manifest_url)) return err("不是有效的网址");
  const auto facility = TRY(Facility::build(app.updates->facility(), app.updates->current, {manifest_url},
                                            kRequestTimeout, app.updates->feed));
  auto found = TRY(facility.check());
  if (!found) return std::optional<Offer>{};
  Update update = std::move(*found);

  // This is reached only for a manifest that facility.check has accepted as newer, with a package
  // entry for this machine. A reinstall returns before the download, and its missing bytes are how
  // check tells it from a ready package.
  if (auto page = reinstall_page(update.manifest, update.current)) {
    // The moved address is stored back in the manifest because check calls reinstall_page on it
    // again to get the page for the status.
    update.manifest["installer_page"] = TRY(channel.package_url(*page, base));
    return std::optional<Offer>{Offer{std::move(update), std::nullopt}};
  }

  update.download_url = TRY(channel.package_url(update.download_url, base));
  if (!http::host_of(update.download_url)) return err("不是有效的网址");

  emit_status(app, UpdateState::downloading(update.version, 0, std::nullopt));
  std::uint64_t received = 0;
  ProgressGate gate;
  auto bytes = TRY(facility.download(update, [&](std::size_t length, std::optional<std::uint64_t> total) {
    received += length;
    if (gate.due()) emit_status(app, UpdateState::downloading(update.version, received, total));
  }));
  // Verification comes before the Offer is made, so an Offer that holds bytes holds verified ones.
  TRY(facility.verify(bytes, update));
  return std::optional<Offer>{Offer{std::move(update), std::move(bytes)}};
}

UpdateStatus check(App& app) {
  if (!app.updates->begin_check()) return status(app);
  announce(app);
  const auto channel = Channel::make(app.updates->feed.settings.endpoints, app.updates->feed.settings.pubkey);
  if (!channel) {
    emit_status(app, UpdateState::of(Phase::off));
    return status(app);
  }

  std::optional<Offer> offer;
  bool some_answered = false;
  std::string failure;
  // A failure or a "nothing newer" answer moves on to the next base, so a base that lags behind
  // does not hide an update offered by a later one.
  for (const auto& base : channel->bases) {
    auto asked = check_app(base, app, *channel);
    if (!asked) {
      failure = std::move(asked).error();
    } else if (!*asked) {
      some_answered = true;
    } else {
      offer = std::move(*asked);
      break;
    }
  }

  if (offer && !offer->bytes) {
    const std::string page = reinstall_page(offer->update.manifest, offer->update.current).value_or("");
    emit_status(app, UpdateState::reinstall(offer->update.version, page));
  } else if (offer) {
    // Version and notes are copied first because the update is moved into the pending slot, which
    // is filled before the ready status goes out.
    std::string version = offer->update.version;
    std::string notes = offer->update.notes.value_or("");
    app.updates->put_pending(PendingUpdate{std::move(offer->update), std::move(*offer->bytes)});
    emit_status(app, UpdateState::ready(std::move(version), std::move(notes)));
  } else if (some_answered) {
    // One base that answered outweighs failures elsewhere: an error from the first and nothing
    // newer from the second leave the status at latest.
    emit_status(app, UpdateState::of(Phase::latest));
  } else {
    emit_status(app, UpdateState::failed(fmt::format("检查更新失败：{}", failure)));
  }
  return status(app);
}

}  // namespace zuvod::updates
