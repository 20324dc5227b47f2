#include "app/updates/install.h"

#include <fmt/format.h>

#include <system_error>

#include "app/engine.h"
#include "app/life.h"
#include "platform/desktop.h"
#include "platform/files.h"
#include "platform/program.h"
#include "app/updates/archive.h"
#include "app/updates/check.h"
#include "app/updates/facility.h"
#include "app/updates/status.h"
#include "app/updates/text.h"

namespace zuvod::updates {

namespace {

// Only a folder of the program's own files may be replaced whole: the
// program might have been put in a shared folder (/usr/bin, a build tree).
Status only_program_files(const std::filesystem::path& folder) {
  const auto listing = files::list_folder(folder);
  for (const auto& entry : listing.entries) {
    const auto name = entry.path.filename().string();
    if (!archive::program_file_name(name) || entry.kind != files::Kind::regular)
      return err(fmt::format("{} 里还有不属于本程序的 {}，不能整体替换", folder.string(), name));
  }
  if (listing.error) return err(fmt::format("{}：{}", folder.string(), *listing.error));
  return {};
}

// The switch replaces the whole folder, so what the program needs beside it
// must come with it: a package without it would leave a program that cannot
// go online, reach the keychain or open its window, with the old version gone.
Status complete(const std::vector<archive::Entry>& entries, const std::vector<Companion>& companions) {
  const auto find = [&](std::string_view name) -> const archive::Entry* {
    for (const auto& entry : entries)
      if (entry.name == name) return &entry;
    return nullptr;
  };
  std::vector<Companion> needed{{std::string(archive::kProgramName), true}};
  needed.insert(needed.end(), companions.begin(), companions.end());
  for (const auto& companion : needed) {
    const auto* entry = find(companion.name);
    if (entry == nullptr) return err(fmt::format("安装包里缺少 {}", companion.name));
    if (companion.executable && !entry->executable) return err(fmt::format("安装包里的 {} 不能执行", companion.name));
  }
  return {};
}

Status unpack(const std::vector<archive::Entry>& entries, const std::filesystem::path& into) {
  for (const auto& entry : entries) {
    TRY(program::write_new_file(into / entry.name, entry.bytes, entry.executable ? 0755 : 0644));
  }
  // mkdtemp made it owner-only; the program's folder is readable by all.
  if (auto opened = files::set_mode(into, 0755); !opened)
    return err(fmt::format("{}：{}", into.string(), opened.error()));
  program::sync_folder(into);
  return {};
}

Result<std::filesystem::path> program_file(const App& app) {
  if (!app.updates->feed.program.empty()) return app.updates->feed.program;
  return program::running();
}

Status verify_and_install(App& app, const PendingUpdate& pending, std::filesystem::path* installed) {
  const auto facility = TRY(Facility::build(app.updates->facility(), app.updates->current, {}, kRequestTimeout,
                                            app.updates->feed));
  TRY(facility.verify(pending.bytes, pending.update));
  const auto program = TRY(program_file(app));
  *installed = TRY(install_package(pending.bytes, program, app.updates->feed.companions));
  return {};
}

}  // namespace

Result<std::filesystem::path> install_package(std::string_view package, const std::filesystem::path& program,
                                              const std::vector<Companion>& companions) {
  const auto entries = TRY(archive::read(package));
  TRY(complete(entries, companions));
  const auto folder = program.parent_path();
  const auto name = program.filename().string();
  if (name != archive::kProgramName) return err(fmt::format("正在运行的程序不叫 {}", archive::kProgramName));
  TRY(only_program_files(folder));

  const auto fresh = TRY(program::make_folder_beside(folder));
  auto discard = [&fresh] { files::remove_tree(fresh); };
  if (auto unpacked = unpack(entries, fresh); !unpacked) {
    discard();
    return err(unpacked.error());
  }
  if (auto switched = program::exchange_folders(fresh, folder); !switched) {
    discard();
    return err(fmt::format("换不过去：{}", switched.error()));
  }
  program::sync_folder(folder.parent_path());
  // The old files now sit where the new ones were unpacked; the running
  // process keeps what it has open of them.
  discard();
  return folder / name;
}

AppStatus install(App& app, commands::AppState& state) {
  const auto phase = state.engine.lock()->session.phase;
  if (phase == SessionPhase::roasting) return err_of(AppError::invalid("正在烘焙，出豆以后再重启更新"));
  state.quitting.store(true, std::memory_order_seq_cst);
  auto pending = app.updates->take_pending();
  if (!pending) {
    state.quitting.store(false, std::memory_order_seq_cst);
    return err_of(AppError::invalid("还没有下载好的新版本"));
  }
  std::filesystem::path installed;
  if (auto done = verify_and_install(app, *pending, &installed); !done) {
    const std::string message = fmt::format("安装新版本失败：{}", done.error());
    emit_status(app, UpdateState::failed(message));
    state.quitting.store(false, std::memory_order_seq_cst);
    return err_of(AppError::invalid(message));
  }
  // The same orderly stop as a quit, after which the process runs the
  // installed program (with its own arguments) instead of ending.
  app.updates->ask_restart(std::move(installed));
  life::quit(app, state);
  return {};
}

Result<hold::Held> hold_program_folder(const std::filesystem::path& program) {
  const auto folder = program.parent_path();
  auto held = TRY(hold::take(folder));
  if (!held.alone()) return held;
  // The names make_folder_beside gives: "." + the folder's name + ".new-"
  // and six characters of mkdtemp's.
  const std::string prefix = "." + folder.filename().string() + ".new-";
  for (const auto& entry : files::list_folder(folder.parent_path()).entries) {
    const std::string name = entry.path.filename().string();
    if (entry.kind == files::Kind::folder && name.starts_with(prefix) && name.size() == prefix.size() + 6)
      files::remove_tree(entry.path);
  }
  return held;
}

Result<hold::Held> hold_program_folder(App& app) { return hold_program_folder(TRY(program_file(app))); }

AppStatus open_installer(App& app) {
  const UpdateState state = app.updates->state();
  if (state.phase != Phase::reinstall || !state.page.starts_with("https://") || has_space(state.page))
    return err_of(AppError::invalid("没有可以打开的安装包下载页"));
  if (auto opened = desktop::open(app.updates->feed.opener, state.page); !opened)
    return err_of(AppError::invalid(fmt::format("打不开下载页：{}", opened.error())));
  return {};
}

}  // namespace zuvod::updates
