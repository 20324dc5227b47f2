/*
 * Runs the update checks as a chain of delayed tasks on the app's pool: each task does one round
 * and then posts the next, so a slow round pushes the following one back instead of overlapping
 * it.
 */
#include "app/updates/setup.h"

#include <memory>

#include "app/updates/check.h"
#include "app/updates/content.h"
#include "app/updates/status.h"

namespace zuvod::updates {

namespace {

// The shared pointer carries the folder and channel from task to task without copying them; `app`
// is captured by reference and must outlive the tasks.
void schedule(App& app, std::shared_ptr<const std::pair<std::filesystem::path, Channel>> work,
              std::chrono::nanoseconds after) {
  app.tasks().post_after(after, [&app, work] {
    check_round(app, work->first, work->second);
    schedule(app, work, kCheckEvery);
  });
}

}  // namespace

void setup(App& app, const Channel& channel, const std::filesystem::path& data_dir) {
  load_saved(data_dir, channel, app.updates->current);
  run_checks(app, data_dir, channel);
}

void check_round(App& app, const std::filesystem::path& data_dir, const Channel& channel) {
  // A failed content check changes nothing and is not reported.
  auto content = check_content(data_dir, channel, app.updates->current, app.updates->feed.http);
  if (content && *content == ContentCheck::changed) announce(app);
  (void)check(app);
}

void run_checks(App& app, std::filesystem::path data_dir, Channel channel, std::chrono::nanoseconds first) {
  schedule(app, std::make_shared<const std::pair<std::filesystem::path, Channel>>(std::move(data_dir), std::move(channel)),
           first);
}

}  // namespace zuvod::updates
