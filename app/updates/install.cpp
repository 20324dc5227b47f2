#include "app/updates/install.h"

#include <fmt/format.h>

#include <algorithm>
#include <system_error>

#include "app/engine.h"
#include "app/platform/desktop.h"
#include "app/platform/files.h"
#include "app/updates/check.h"
#include "app/updates/facility.h"
#include "app/updates/status.h"
#include "app/updates/text.h"

namespace zuvod::updates {

namespace {

constexpr std::size_t kLongestFileName = 128;

bool plain_file_name(std::string_view name) {
  if (name.empty() || name.size() > kLongestFileName || name.front() == '.' || name.front() == '-') return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
           c == '-' || c == '+';
  });
}

// Verifies the package once more, keeps it owner-only in the data folder
// and hands it to the desktop.
Status hand_over(App& app, const std::filesystem::path& data_dir, const PendingUpdate& pending) {
  const auto facility = TRY(Facility::build(app.updates.facility(), app.updates.current, {}, kRequestTimeout,
                                            app.updates.feed));
  TRY(facility.verify(pending.bytes, pending.update));
  const auto target = package_path(data_dir, pending.update.download_url, pending.update.version);
  std::error_code ec;
  std::filesystem::create_directories(target.parent_path(), ec);
  if (ec) return err(ec.message());
  std::filesystem::permissions(target.parent_path(), std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::replace, ec);
  auto temp = target;
  temp += ".part";
  TRY(files::write_replacing(target, temp, pending.bytes));
  return desktop::open(app.updates.feed.opener, target.string());
}

}  // namespace

std::filesystem::path package_path(const std::filesystem::path& data_dir, const std::string& download_url,
                                   const std::string& version) {
  std::string_view path = download_url;
  path = path.substr(0, path.find_first_of("?#"));
  std::string_view name = path.substr(path.rfind('/') == std::string_view::npos ? 0 : path.rfind('/') + 1);
  std::string file = plain_file_name(name) ? std::string(name) : fmt::format("zadid-ize-{}.pkg", version);
  if (!plain_file_name(file)) file = "zadid-ize-update.pkg";
  return data_dir / std::string(kPackageFolder) / file;
}

AppStatus install(App& app, commands::AppState& state) {
  const auto phase = state.engine.lock()->session.phase;
  if (phase == SessionPhase::roasting) return err_of(AppError::invalid("正在烘焙，出豆以后再重启更新"));
  auto pending = app.updates.take_pending();
  if (!pending) return err_of(AppError::invalid("还没有下载好的新版本"));
  if (auto handed = hand_over(app, state.data_dir, *pending); !handed) {
    const std::string message = fmt::format("安装新版本失败：{}", handed.error());
    emit_status(app, UpdateState::failed(message));
    return err_of(AppError::invalid(message));
  }
  // Nothing restarts here: the update waits, ready, until the new build runs,
  // and asking again hands the same package over again.
  app.updates.put_pending(std::move(*pending));
  return {};
}

AppStatus open_installer(App& app) {
  const UpdateState state = app.updates.state();
  if (state.phase != Phase::reinstall || !state.page.starts_with("https://") || has_space(state.page))
    return err_of(AppError::invalid("没有可以打开的安装包下载页"));
  if (auto opened = desktop::open(app.updates.feed.opener, state.page); !opened)
    return err_of(AppError::invalid(fmt::format("打不开下载页：{}", opened.error())));
  return {};
}

}  // namespace zuvod::updates
