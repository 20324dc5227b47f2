// The page engines (WebKit's web processes) a process started, found by
// walking that process's descendants in /proc: never by a name looked for
// across the whole system, so a test touches only what its own window
// started, and kills it by pid.
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <algorithm>
#include <chrono>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace window_testing {

// The name WebKitGTK's web process runs under (its argv[0]'s last part).
inline constexpr const char* kWebEngine = "WebKitWebProcess";

struct ProcessEntry {
  pid_t parent = 0;
  char state = '?';
  std::string program;  // argv[0]
};

// Every process now, by pid; one that ends while it is read is left out.
inline std::map<pid_t, ProcessEntry> processes_now() {
  std::map<pid_t, ProcessEntry> out;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || !std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; })) continue;
    // A process that ends while it is read fails the read ("No such
    // process"), which libstdc++ throws from the stream buffer.
    std::string stat;
    std::string program;
    try {
      std::ifstream stat_file(entry.path() / "stat");
      stat.assign(std::istreambuf_iterator<char>(stat_file), {});
      std::ifstream cmdline(entry.path() / "cmdline");
      std::getline(cmdline, program, '\0');
    } catch (const std::exception&) {
      continue;
    }
    // "pid (comm) S ppid ...": the command may hold spaces and parentheses.
    const auto close = stat.rfind(')');
    if (close == std::string::npos || close + 4 >= stat.size()) continue;
    ProcessEntry process;
    process.state = stat[close + 2];
    try {
      process.parent = static_cast<pid_t>(std::stol(stat.substr(close + 4)));
    } catch (...) {
      continue;
    }
    process.program = std::move(program);
    out.emplace(static_cast<pid_t>(std::stol(name)), std::move(process));
  }
  return out;
}

// The live page engines among root's descendants (zombies are gone already).
inline std::set<pid_t> web_engines_of(pid_t root) {
  const auto all = processes_now();
  std::multimap<pid_t, pid_t> children;
  for (const auto& [pid, process] : all) children.emplace(process.parent, pid);
  std::set<pid_t> engines;
  std::vector<pid_t> pending = {root};
  while (!pending.empty()) {
    const pid_t parent = pending.back();
    pending.pop_back();
    const auto [first, last] = children.equal_range(parent);
    for (auto it = first; it != last; ++it) {
      const ProcessEntry& child = all.at(it->second);
      pending.push_back(it->second);
      const bool alive = child.state != 'Z' && child.state != 'X';
      if (alive && std::filesystem::path(child.program).filename() == kWebEngine) engines.insert(it->second);
    }
  }
  return engines;
}

// SIGKILL to each, by pid.
inline void kill_engines(const std::set<pid_t>& engines) {
  for (const pid_t pid : engines) ::kill(pid, SIGKILL);
}

// The engines of root that are not among `before`, once there is one;
// empty when none came within `patience`.
inline std::set<pid_t> new_engines_of(pid_t root, const std::set<pid_t>& before, std::chrono::seconds patience) {
  const auto give_up = std::chrono::steady_clock::now() + patience;
  for (;;) {
    std::set<pid_t> fresh;
    for (const pid_t pid : web_engines_of(root))
      if (!before.contains(pid)) fresh.insert(pid);
    if (!fresh.empty() || std::chrono::steady_clock::now() > give_up) return fresh;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

}  // namespace window_testing
