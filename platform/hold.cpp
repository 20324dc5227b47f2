#include "platform/hold.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

namespace zuvod::hold {

namespace {

int lock(int fd, int how) {
  int rc;
  do {
    rc = ::flock(fd, how);
  } while (rc != 0 && errno == EINTR);
  return rc;
}

}  // namespace

Held& Held::operator=(Held&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    alone_ = other.alone_;
  }
  return *this;
}

Held::~Held() {
  if (fd_ >= 0) ::close(fd_);
}

Result<Held> take(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0 && errno == ENOTDIR) fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0 && errno == ENOENT) fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return err(fmt::format("{}：{}", path.string(), std::strerror(errno)));
  const bool alone = lock(fd, LOCK_EX | LOCK_NB) == 0;
  // From exclusive to shared the kernel may let go for a moment; another
  // instance that slips in then finds nothing of ours to remove yet.
  if (lock(fd, LOCK_SH) != 0) {
    const int failed = errno;
    ::close(fd);
    return err(fmt::format("{}：{}", path.string(), std::strerror(failed)));
  }
  return Held(fd, alone);
}

}  // namespace zuvod::hold
