// A hold on a folder or lock file that every running instance keeps for its
// life (flock, released by the kernel when the process ends, however it
// ends), so that one instance can tell whether it is alone before it
// removes what a killed one left behind.
#pragma once

#include <filesystem>
#include <utility>

#include "core/result.h"

namespace zuvod::hold {

class Held {
 public:
  Held() = default;
  Held(Held&& other) noexcept : fd_(std::exchange(other.fd_, -1)), alone_(other.alone_) {}
  Held& operator=(Held&& other) noexcept;
  Held(const Held&) = delete;
  Held& operator=(const Held&) = delete;
  ~Held();

  // True when no other process held it at the moment it was taken: what
  // lies beside it is no other instance's work in progress.
  bool alone() const { return alone_; }

 private:
  friend Result<Held> take(const std::filesystem::path&);
  Held(int fd, bool alone) : fd_(fd), alone_(alone) {}
  int fd_ = -1;
  bool alone_ = false;
};

// Takes a shared hold on `path`: a folder, or a file created (owner-only)
// when missing. Exclusive is tried first without waiting, to learn whether
// the caller is alone; then it is shared, so later instances learn they are
// not. The descriptor is not inherited by child processes or across exec.
Result<Held> take(const std::filesystem::path& path);

}  // namespace zuvod::hold
