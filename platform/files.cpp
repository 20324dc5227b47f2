#include "platform/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include <fmt/format.h>

namespace zuvod::files {

namespace {

Status write_all(int fd, std::string_view text) {
  std::size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return err(std::strerror(errno));
    }
    done += static_cast<std::size_t>(n);
  }
  return {};
}

void sync_opened(const std::filesystem::path& p, int flags) {
  const int fd = ::open(p.c_str(), flags | O_CLOEXEC);
  if (fd < 0) return;
  (void)::fsync(fd);
  ::close(fd);
}

}  // namespace

void create_private(const std::filesystem::path& file) {
  const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd >= 0) ::close(fd);
}

Status create_private_new(const std::filesystem::path& file) {
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return err(std::strerror(errno));
  ::close(fd);
  return {};
}

void restrict_to_owner(const std::filesystem::path& file) {
  struct stat st {};
  if (::stat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 077) != 0)
    ::chmod(file.c_str(), st.st_mode & 0700);
}

void sync_file(const std::filesystem::path& file) { sync_opened(file, O_RDONLY); }

void sync_folder(const std::filesystem::path& folder) { sync_opened(folder, O_RDONLY | O_DIRECTORY); }

Status replace(const std::filesystem::path& temp, const std::filesystem::path& target) {
  if (::rename(temp.c_str(), target.c_str()) != 0) {
    const int e = errno;
    ::unlink(temp.c_str());
    return err(std::strerror(e));
  }
  return {};
}

Status write_replacing(const std::filesystem::path& target, const std::filesystem::path& temp, std::string_view text) {
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return err(fmt::format("cannot write {}: {}", temp.string(), std::strerror(errno)));
  auto written = write_all(fd, text);
  if (written && ::fsync(fd) != 0) written = err(std::strerror(errno));
  ::close(fd);
  if (!written) {
    ::unlink(temp.c_str());
    return err(fmt::format("cannot write {}: {}", temp.string(), written.error()));
  }
  if (auto moved = replace(temp, target); !moved)
    return err(fmt::format("cannot replace {}: {}", target.string(), moved.error()));
  return {};
}

namespace {

// Opened without blocking, so a FIFO without a writer (or reader) cannot
// hold the caller; then only a regular file is accepted.
Result<int> open_regular(const std::filesystem::path& file, int flags, mode_t mode = 0) {
  const int fd = ::open(file.c_str(), flags | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, mode);
  if (fd < 0) return err(std::strerror(errno));
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    const int e = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    ::close(fd);
    return err(e == EISDIR ? std::strerror(e) : "not a regular file");
  }
  return fd;
}

}  // namespace

Result<std::string> read_regular(const std::filesystem::path& file, std::size_t max_bytes) {
  auto fd = TRY(open_regular(file, O_RDONLY));
  std::string text;
  char buffer[65536];
  for (;;) {
    if (text.size() > max_bytes) {
      ::close(fd);
      return err(std::string(kTooLarge));
    }
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int e = errno;
      ::close(fd);
      return err(std::strerror(e));
    }
    if (n == 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return text;
}

Status write_whole(const std::filesystem::path& file, std::string_view text) {
  // Not truncated at open: a FIFO or device must be refused untouched.
  auto fd = TRY(open_regular(file, O_WRONLY | O_CREAT, 0666));
  Status written = ::ftruncate(fd, 0) == 0 ? write_all(fd, text) : err(std::strerror(errno));
  if (::close(fd) != 0 && written) written = err(std::strerror(errno));
  return written;
}

std::optional<std::int64_t> modified_ns(const std::filesystem::path& file) {
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0) return std::nullopt;
  return static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
}

}  // namespace zuvod::files
