/*
 * Finds companion files relative to the running executable and loads an entry point from the first
 * module that exists. candidates fixes the search order, locate returns the first hit, and
 * load_entry takes a ready list and reports through LoadFailure which stage failed.
 */
#include "platform/loader.h"

#include <dlfcn.h>

#include <fstream>
#include <system_error>

#include <fmt/format.h>

namespace zuvod::loader {

namespace fs = std::filesystem;

std::vector<fs::path> candidates(const fs::path& program, std::string_view file, std::string_view install_dir) {
  const fs::path folder = program.parent_path();
  // For program /opt/a/bin/p and install_dir ../lib the second path becomes /opt/a/lib/ plus the
  // file name; normalizing works on the text alone and does not touch the disk.
  return {folder / file, (folder / install_dir / file).lexically_normal()};
}

Result<fs::path> locate(std::string_view file, std::string_view install_dir) {
  std::error_code ec;
  const fs::path program = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return err(fmt::format("找不到程序自身的位置：{}", ec.message()));
  std::string tried;
  for (const auto& candidate : candidates(program, file, install_dir)) {
    if (fs::exists(candidate, ec)) return candidate;
    tried += (tried.empty() ? "" : ", ") + candidate.string();
  }
  return err(fmt::format("没有找到 {}（找过 {}）", file, tried));
}

Result<void*, LoadFailure> load_entry(const std::vector<fs::path>& candidates, const char* entry) {
  std::error_code ec;
  for (const auto& candidate : candidates) {
    if (!fs::exists(candidate, ec)) continue;
    // RTLD_NOW makes an unresolved function fail here rather than at its first call. A file that
    // exists but will not load ends the search; later candidates are not tried.
    void* module = ::dlopen(candidate.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr) {
      const char* why = ::dlerror();
      return err_of(LoadFailure{LoadFailure::Kind::unloadable, candidates, candidate, why ? why : ""});
    }
    void* symbol = ::dlsym(module, entry);
    if (symbol == nullptr) {
      ::dlclose(module);
      return err_of(LoadFailure{LoadFailure::Kind::no_entry, candidates, candidate, entry});
    }
    return symbol;
  }
  return err_of(LoadFailure{LoadFailure::Kind::missing, candidates, {}, {}});
}

// An unreadable maps file yields no lines and so counts as not mapped.
bool mapped(std::string_view name) {
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line))
    if (line.find(name) != std::string::npos) return true;
  return false;
}

std::string LoadFailure::tried_text(std::string_view separator) const {
  std::string text;
  for (const auto& candidate : tried) {
    if (!text.empty()) text += separator;
    text += candidate.string();
  }
  return text;
}

}  // namespace zuvod::loader
