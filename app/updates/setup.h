// Start-up of the update work in a build with an update channel: the saved
// content pack is loaded, then the background update task runs 20 s after
// start and every 6 h after that: one content check, then one application
// update check.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>

#include "app/app.h"
#include "app/updates/channel.h"

namespace zuvod::updates {

inline constexpr std::chrono::seconds kFirstCheckAfter{20};
inline constexpr std::chrono::seconds kCheckEvery{6 * 60 * 60};

// Loads the saved pack and starts the background task; returns at once.
void setup(App& app, const Channel& channel, const std::filesystem::path& data_dir);

// One round of the background task: the content check (announced when the
// pack in use changed), then the application check.
void check_round(App& app, const std::filesystem::path& data_dir, const Channel& channel);

// Runs check_round after `first` and then every kCheckEvery, measured from
// the end of the round, for the life of the task pool.
void run_checks(App& app, std::filesystem::path data_dir, Channel channel,
                std::chrono::nanoseconds first = kFirstCheckAfter);

}  // namespace zuvod::updates
