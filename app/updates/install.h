// Installing a downloaded update and restarting into it, and opening the
// installer page when the running build is too old to update in place.
//
// The package is a tar archive of the program's own files (archive.h). The
// program's folder is the one the running program lives in; it must hold
// nothing but the program's files (names starting "zadid-ize"), so that
// replacing it can never take anything else with it. Installing unpacks the
// archive into a new folder beside it, switches the two in one atomic step
// and removes the old files only after the switch; any failure before the
// switch leaves the folder as it was. The restart then stops the process as
// a quit does and runs the new program with the same arguments.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "app/app.h"
#include "platform/error.h"
#include "platform/hold.h"
#include "app/state.h"
#include "app/updates/state.h"
#include "core/result.h"

namespace zuvod::updates {

// Unpacks `package` into the folder of `program` in place of what it held
// and gives the program to run now (the same path, the new file). A package
// whose program is not executable, or that lacks one of `companions` (or
// carries it not executable where it must be), is refused before anything
// is unpacked.
Result<std::filesystem::path> install_package(std::string_view package, const std::filesystem::path& program,
                                              const std::vector<Companion>& companions = Feed{}.companions);

// Verifies the waiting update again, installs it and asks for the restart;
// the reply goes out while the process stops.
AppStatus install(App& app, commands::AppState& state);

AppStatus open_installer(App& app);

// This instance's hold on the folder of `program`, kept for the life of the
// process. When no other instance holds it, the folders that installs
// killed half way left beside it (".<folder>.new-XXXXXX") are removed.
Result<hold::Held> hold_program_folder(const std::filesystem::path& program);

// hold_program_folder for the program this instance runs as.
Result<hold::Held> hold_program_folder(App& app);

}  // namespace zuvod::updates
