/*
 * Gets file choices from the window or from a script file that answers in its place, and hands
 * them to commands as paths. pick and pick_save build a request, ask_then passes it to the
 * facility's ask, and the answer comes back over the task pool to be filtered for the caller. The
 * script, the count of answers used and the window function are shared state under one mutex. A
 * script wins over an attached window, and with neither of them ask answers an error.
 */
#include "app/data/dialogs.h"

#include <cstdlib>
#include <memory>
#include <utility>

#include "app/app.h"
#include "platform/env.h"
#include "platform/files.h"

namespace zuvod::data {

namespace fs = std::filesystem;

void DialogFacility::use_script(fs::path file) {
  std::lock_guard lock(mutex_);
  // Marks the environment as already looked up, so that a later scripted() cannot replace this
  // file with the variable's.
  looked_up_env_ = true;
  script_ = std::move(file);
  answered_ = 0;
}

void DialogFacility::attach_window(shell::ShowFileDialog show) {
  std::lock_guard lock(mutex_);
  window_ = std::move(show);
}

std::shared_ptr<DialogFacility> make_dialog_facility() { return std::make_shared<DialogFacility>(); }

// Reads one script line as an answer. An empty line is none, a cancelled dialog; otherwise the
// items between tabs are taken and those not starting with '/' dropped, so "/a", "b" and "/c" give
// /a and /c. A line with no such item gives an empty list, which is not the same as none.
shell::FileDialogAnswer answer_of_line(std::string_view line) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  if (line.empty()) return std::nullopt;
  std::vector<std::string> paths;
  while (true) {
    const auto tab = line.find('\t');
    const std::string_view item = line.substr(0, tab);
    if (!item.empty() && item.front() == '/') paths.emplace_back(item);
    if (tab == std::string_view::npos) break;
    line.remove_prefix(tab + 1);
  }
  return paths;
}

// Called with the mutex held. None when no script is in use.
std::optional<shell::FileDialogAnswer> DialogFacility::scripted() {
  // The variable is read once, at the first request, and an empty value counts as no script.
  if (!looked_up_env_) {
    looked_up_env_ = true;
    const auto file = env::get(std::string(kDialogScriptVar).c_str());
    if (file && !file->empty()) script_ = fs::path(*file);
  }
  if (!script_) return std::nullopt;
  // Counted before the file is read, so a request whose script cannot be read still uses up its
  // line.
  const std::size_t index = answered_++;
  auto text = files::read_regular(*script_);
  // An engaged result holding none: the script is in use and its answer is "cancelled". A plain
  // nullopt would send the request to the window instead.
  if (!text) return shell::FileDialogAnswer{};
  std::string_view rest = *text;
  // The file is read afresh for each request and walked from the top: the third request has index
  // 2 and skips two line ends.
  for (std::size_t i = 0; i < index; ++i) {
    const auto end = rest.find('\n');
    if (end == std::string_view::npos) return shell::FileDialogAnswer{};
    rest.remove_prefix(end + 1);
  }
  // A last line without LF still counts; nothing after the last LF does not.
  if (rest.empty()) return shell::FileDialogAnswer{};
  return answer_of_line(rest.substr(0, rest.find('\n')));
}

void DialogFacility::ask(const shell::FileDialogRequest& request, Done done) {
  std::unique_lock lock(mutex_);
  if (auto answer = scripted()) {
    // Released before done runs, because done is the caller's code and may ask for another dialog.
    lock.unlock();
    return done(std::move(*answer));
  }
  if (!window_) {
    lock.unlock();
    return done(err_of(AppError::invalid(std::string(kNoDialogHere))));
  }
  // Shown under the lock, so that the window cannot go away in between; the
  // window only queues the dialog and returns.
  window_(request, [done = std::move(done)](shell::FileDialogAnswer answer) { done(std::move(answer)); });
}

shell::FileDialogRequest open_request(std::string_view kind, bool english) {
  shell::FileDialogRequest r;
  if (kind == "folder") {
    r.kind = shell::FileDialogKind::open_folder;
    r.title = english ? "Choose a folder of Artisan logs" : "选一个放 Artisan 记录的文件夹";
  } else if (kind == "backup") {
    r.kind = shell::FileDialogKind::open_file;
    r.title = english ? "Choose a backup file" : "选一个备份文件";
    r.filter_label = english ? "Vazed Aradizude backup" : "zuvod备份";
    r.extensions = {"db"};
  } else {
    // Any kind other than "folder" and "backup" ends up here.
    r.kind = shell::FileDialogKind::open_files;
    r.title = english ? "Choose Artisan log files" : "选 Artisan 记录文件";
    r.filter_label = english ? "Artisan logs" : "Artisan 记录";
    r.extensions = {"alog"};
  }
  return r;
}

shell::FileDialogRequest save_request(std::string file_name, std::string filter_label,
                                      std::vector<std::string> extensions) {
  shell::FileDialogRequest r;
  r.kind = shell::FileDialogKind::save;
  r.file_name = std::move(file_name);
  r.filter_label = std::move(filter_label);
  r.extensions = std::move(extensions);
  return r;
}

namespace {

// The answer continues on the task pool: the window answers on its own
// thread, which must not run a command's work.
void ask_then(App& app, const shell::FileDialogRequest& request,
              std::function<void(AppResult<shell::FileDialogAnswer>)> then) {
  // Shared so that both lambdas below refer to one callback instead of copying it with its
  // captures.
  auto shared = std::make_shared<decltype(then)>(std::move(then));
  app.dialogs->ask(request, [&app, shared](AppResult<shell::FileDialogAnswer> answer) {
    app.tasks().post([shared, answer = std::move(answer)]() mutable { (*shared)(std::move(answer)); });
  });
}

}  // namespace

// Ends in one of three ways: an error, none when the dialog was cancelled, or the chosen paths.
void pick(App& app, std::string_view kind, bool english, std::function<void(AppResult<std::optional<Paths>>)> then) {
  ask_then(app, open_request(kind, english), [then = std::move(then)](AppResult<shell::FileDialogAnswer> answer) {
    if (!answer) return then(err_of(std::move(answer).error()));
    if (!*answer) return then(std::optional<Paths>{});
    Paths paths;
    // Filtered here as well, since a window's answer has not been through answer_of_line. The list
    // may end up empty.
    for (const auto& p : **answer)
      if (!p.empty() && p.front() == '/') paths.emplace_back(p);
    then(std::optional<Paths>{std::move(paths)});
  });
}

void pick_save(App& app, std::string file_name, std::string filter_label, std::vector<std::string> extensions,
               std::function<void(AppResult<std::optional<fs::path>>)> then) {
  ask_then(app, save_request(std::move(file_name), std::move(filter_label), std::move(extensions)),
           [then = std::move(then)](AppResult<shell::FileDialogAnswer> answer) {
             if (!answer) return then(err_of(std::move(answer).error()));
             // The order of the tests matters: each one makes the next access valid. Unlike in
             // pick, an empty list or a path that is not absolute counts as cancelled, and paths
             // after the first are ignored.
             if (!*answer || (*answer)->empty() || (*answer)->front().empty() || (*answer)->front().front() != '/')
               return then(std::optional<fs::path>{});
             then(std::optional<fs::path>{fs::path((*answer)->front())});
           });
}

}  // namespace zuvod::data
