// Blocking work of the import, backup and restore (file reading, SQLite
// copies) runs on a worker thread of its own, never on the task pool; the
// waiting command continues on the pool when it is done.
#pragma once

#include <fmt/format.h>

#include <functional>
#include <string>
#include <utility>

#include "app/app.h"
#include "platform/error.h"
#include "app/state.h"

namespace zuvod::data {

inline AppError job_failed(std::string_view why) { return AppError::invalid(fmt::format("后台任务出错：{}", why)); }

// Runs work(state) on a blocking worker and hands its result to `then` on
// the task pool; a work that throws, or cannot be started, is "后台任务出错：{}".
template <class T>
void run_blocking(App& app, std::function<AppResult<T>(commands::AppState&)> work,
                  std::function<void(AppResult<T>)> then) {
  commands::AppState* state = app.state();
  if (state == nullptr) return then(err_of(job_failed("the application state is not ready")));
  app.tasks().blocking<AppResult<T>>([state, work = std::move(work)] { return work(*state); },
                                     [then = std::move(then)](Result<AppResult<T>> outcome) {
                                       if (!outcome) return then(err_of(job_failed(outcome.error())));
                                       then(std::move(outcome).value());
                                     });
}

}  // namespace zuvod::data
