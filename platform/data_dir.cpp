#include "platform/data_dir.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "platform/env.h"

namespace zuvod::data_dir {
namespace {

std::optional<std::string> absolute_value(const Env& env, const char* name) {
  auto value = env(name);
  if (!value || value->empty() || value->front() != '/') return std::nullopt;
  return value;
}

// The password database's home folder, for a process started without HOME.
std::optional<std::string> passwd_home() {
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found || !found->pw_dir)
    return std::nullopt;
  std::string home = found->pw_dir;
  if (home.empty() || home.front() != '/') return std::nullopt;
  return home;
}

Status make_one(const std::filesystem::path& dir, mode_t mode) {
  if (::mkdir(dir.c_str(), mode) == 0) return {};
  const int e = errno;
  if (e == EEXIST) {
    std::error_code ec;
    if (std::filesystem::is_directory(dir, ec)) return {};
    return err(fmt::format("{} exists and is not a folder", dir.string()));
  }
  return err(fmt::format("cannot create {}: {}", dir.string(), std::generic_category().message(e)));
}

// Another program, an older version or a copied folder may have left it
// readable by others: the folder goes back to 0700, and what it holds to
// 0700 (folders) or 0600 (files). Links are left alone: they may point
// outside, and the folder's own mode already closes the way through it.
Status tighten(const std::filesystem::path& folder) {
  if (::chmod(folder.c_str(), 0700) != 0)
    return err(fmt::format("cannot make {} private: {}", folder.string(), std::generic_category().message(errno)));
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(folder, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    const auto status = it->symlink_status(ec);
    if (ec) break;
    if (std::filesystem::is_directory(status))
      ::chmod(it->path().c_str(), 0700);
    else if (std::filesystem::is_regular_file(status))
      ::chmod(it->path().c_str(), 0600);
  }
  return {};
}

}  // namespace

std::optional<std::string> process_env(const char* name) { return env::get(name); }

Result<std::filesystem::path> locate(const Env& env) {
  if (auto xdg = absolute_value(env, "XDG_DATA_HOME")) return std::filesystem::path(*xdg) / kIdentifier;
  auto home = absolute_value(env, "HOME");
  if (!home) home = passwd_home();
  if (!home) return err("no application-data folder: neither XDG_DATA_HOME nor a home folder is set");
  return std::filesystem::path(*home) / ".local" / "share" / kIdentifier;
}

Status create(const std::filesystem::path& folder) {
  if (folder.empty()) return err("no application-data folder given");
  const auto target = folder.lexically_normal();
  std::filesystem::path partial;
  std::vector<std::filesystem::path> steps;
  for (const auto& part : target) {
    partial /= part;
    steps.push_back(partial);
  }
  // The trailing separator of "a/b/" shows up as an empty last part.
  while (!steps.empty() && steps.back().filename().empty()) steps.pop_back();
  for (std::size_t i = 0; i < steps.size(); ++i) {
    if (steps[i] == steps[i].root_path()) continue;
    const bool last = i + 1 == steps.size();
    TRY(make_one(steps[i], last ? 0700 : 0777));
  }
  return tighten(target);
}

}  // namespace zuvod::data_dir
