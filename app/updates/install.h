// Installing a downloaded update, and opening the installer page when the
// running build is too old to update in place.
//
// On Linux the running program does not replace its own files: the
// verified package is kept in the data folder ("updates/", owner-only) and
// handed to the desktop (xdg-open), whose software installer takes it from
// there with its own confirmation. The program keeps running and the update
// stays ready until the new build starts.
#pragma once

#include <filesystem>
#include <string>

#include "app/app.h"
#include "app/error.h"
#include "app/state.h"

namespace zuvod::updates {

inline constexpr std::string_view kPackageFolder = "updates";

// Where a package from `download_url` is kept: its last path segment when
// that is a plain file name, else "zadid-ize-<version>.pkg".
std::filesystem::path package_path(const std::filesystem::path& data_dir, const std::string& download_url,
                                   const std::string& version);

AppStatus install(App& app, commands::AppState& state);

AppStatus open_installer(App& app);

}  // namespace zuvod::updates
