// The application update check: each endpoint of the channel is asked for
// its manifest in turn; an offered build is downloaded (the window follows
// the progress) and verified, then waits, ready, for the user's install. A
// manifest may instead say the running build is too old to update in place
// and name the installer page.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "app/app.h"
#include "app/updates/channel.h"
#include "app/updates/state.h"
#include "core/json.h"
#include "core/result.h"

namespace zuvod::updates {

// Each manifest request and each package download may take this long.
inline constexpr std::chrono::seconds kRequestTimeout{20};

// Lets a download's progress through no more often than every half second
// (exactly half a second is not enough).
class ProgressGate {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  explicit ProgressGate(Clock now = [] { return std::chrono::steady_clock::now(); });
  // True, restarting the interval, when a report is due now.
  bool due();

 private:
  Clock now_;
  std::chrono::steady_clock::time_point last_;
};

// What one endpoint offers: an update with its verified package, or without
// one when a reinstall from the installer page is needed.
struct Offer {
  Update update;
  std::optional<std::string> bytes;
};

// The installer page when the running version is below the manifest's
// "reinstall_below": its "installer_page", or "" when that is not a string.
// Nothing when no reinstall is needed.
std::optional<std::string> reinstall_page(const json::Value& manifest, std::string_view running_version);

// Asks the endpoint at `base`: nothing when it offers nothing newer.
Result<std::optional<Offer>> check_app(const std::string& base, App& app, const Channel& channel);

// One whole check, unless one runs or an update already waits (then the
// status at once, with nothing emitted). Never fails: the outcome is the
// status it leaves.
UpdateStatus check(App& app);

}  // namespace zuvod::updates
