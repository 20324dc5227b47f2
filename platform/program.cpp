#include "platform/program.h"

#include <fcntl.h>
#include <linux/close_range.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include <fmt/format.h>

extern char** environ;

namespace zuvod::program {

namespace {

std::string os_error(int code) { return std::strerror(code); }

Status write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return err(os_error(errno));
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

// Every descriptor from 3 on is closed by the exec: what this process held
// open (sockets, the store, devices) must not outlive it in the new one.
void close_on_exec_from_3() {
  if (::syscall(SYS_close_range, 3u, ~0u, CLOSE_RANGE_CLOEXEC) == 0) return;
  const long most = ::sysconf(_SC_OPEN_MAX);
  for (int fd = 3; fd < (most > 0 ? most : 1024); ++fd) {
    const int flags = ::fcntl(fd, F_GETFD);
    if (flags >= 0) ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
  }
}

// A pipe holding `text`, its read end left open across exec.
Result<int> handing_pipe(std::string_view text) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return err(os_error(errno));
  // A pipe holds far more than a key without a reader.
  auto wrote = write_all(fds[1], text);
  ::close(fds[1]);
  if (!wrote || ::fcntl(fds[0], F_SETFD, 0) != 0) {
    ::close(fds[0]);
    return err(wrote ? os_error(errno) : wrote.error());
  }
  return fds[0];
}

}  // namespace

Result<std::filesystem::path> running() {
  std::error_code ec;
  auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return err(ec.message());
  return path;
}

Result<std::filesystem::path> make_folder_beside(const std::filesystem::path& folder) {
  std::string pattern = (folder.parent_path() / ("." + folder.filename().string() + ".new-XXXXXX")).string();
  if (::mkdtemp(pattern.data()) == nullptr) return err(fmt::format("{}：{}", folder.parent_path().string(), os_error(errno)));
  return std::filesystem::path(pattern);
}

Status write_new_file(const std::filesystem::path& file, std::string_view bytes, unsigned mode) {
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  if (fd < 0) return err(fmt::format("{}：{}", file.string(), os_error(errno)));
  auto wrote = write_all(fd, bytes);
  const bool synced = wrote && ::fsync(fd) == 0;
  const int sync_error = errno;
  ::close(fd);
  if (!wrote) return err(fmt::format("{}：{}", file.string(), wrote.error()));
  if (!synced) return err(fmt::format("{}：{}", file.string(), os_error(sync_error)));
  // The mode given to open is cut by the umask.
  if (::chmod(file.c_str(), mode) != 0) return err(fmt::format("{}：{}", file.string(), os_error(errno)));
  return {};
}

Status exchange_folders(const std::filesystem::path& a, const std::filesystem::path& b) {
  if (::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0) return {};
  if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return err(os_error(errno));
  auto aside = b;
  aside += ".old";
  if (::rename(b.c_str(), aside.c_str()) != 0) return err(os_error(errno));
  if (::rename(a.c_str(), b.c_str()) != 0) {
    const int failed = errno;
    (void)::rename(aside.c_str(), b.c_str());
    return err(os_error(failed));
  }
  if (::rename(aside.c_str(), a.c_str()) != 0) return err(os_error(errno));
  return {};
}

void sync_folder(const std::filesystem::path& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  (void)::fsync(fd);
  ::close(fd);
}

std::string exec(const std::filesystem::path& file, const std::vector<std::string>& argv,
                 const std::optional<std::string>& handed, const char* handed_env) {
  close_on_exec_from_3();
  ::unsetenv(handed_env);
  if (handed) {
    auto fd = handing_pipe(*handed);
    if (!fd) return fd.error();
    ::setenv(handed_env, std::to_string(*fd).c_str(), 1);
  }
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  ::execve(file.c_str(), args.data(), environ);
  return os_error(errno);
}

std::optional<std::string> take_handed(const char* handed_env, std::size_t limit) {
  const char* text = std::getenv(handed_env);
  if (text == nullptr) return std::nullopt;
  int fd = -1;
  const std::string_view number(text);
  auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), fd);
  const bool valid = ec == std::errc() && end == number.data() + number.size() && fd > 2;
  ::unsetenv(handed_env);
  if (!valid || ::fcntl(fd, F_SETFD, FD_CLOEXEC) != 0) return std::nullopt;
  std::string out;
  char buffer[256];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    out.append(buffer, static_cast<std::size_t>(n));
    if (out.size() > limit) break;
  }
  ::close(fd);
  if (out.size() > limit) return std::nullopt;
  return out;
}

}  // namespace zuvod::program
