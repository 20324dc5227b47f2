/*
 * Locates a shared module relative to the running executable, opens it and resolves one symbol in
 * it. The handle is not closed, so the returned address stays usable.
 */
#include "app/platform/loader.h"

#include <dlfcn.h>

#include <fstream>
#include <system_error>

#include <fmt/format.h>

namespace zuvod::loader {

namespace fs = std::filesystem;

std::vector<fs::path> candidates(const fs::path& program, std::string_view file, std::string_view install_dir) {
  const fs::path folder = program.parent_path();
  // Normalising is textual: folder /opt/a/bin with install folder ../lib gives /opt/a/lib/ plus
  // the file.
  return {folder / file, (folder / install_dir / file).lexically_normal()};
}

Result<void*> load_entry(std::string_view file, std::string_view install_dir, const std::string& entry) {
  std::error_code ec;
  const fs::path program = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return err(fmt::format("cannot locate the program: {}", ec.message()));
  std::string tried;
  for (const auto& candidate : candidates(program, file, install_dir)) {
    // A failed check also counts as absent and joins the tried list.
    if (!fs::exists(candidate, ec)) {
      tried += (tried.empty() ? "" : ", ") + candidate.string();
      continue;
    }
    // RTLD_NOW makes unresolved symbols fail here instead of at a later call.
    void* module = ::dlopen(candidate.c_str(), RTLD_NOW | RTLD_LOCAL);
    // A module that exists but cannot load ends the search; the next candidate is not tried.
    if (module == nullptr) return err(fmt::format("cannot load {}: {}", candidate.string(), ::dlerror()));
    void* symbol = ::dlsym(module, entry.c_str());
    if (symbol == nullptr) return err(fmt::format("{} has no entry {}", candidate.string(), entry));
    return symbol;
  }
  return err(fmt::format("no module {} (looked for {})", file, tried));
}

bool mapped(std::string_view name) {
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line))
    if (line.find(name) != std::string::npos) return true;
  return false;
}

}  // namespace zuvod::loader
