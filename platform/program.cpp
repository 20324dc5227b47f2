#include "platform/program.h"

#include <fcntl.h>
#include <linux/close_range.h>
#include <poll.h>
#include <stdio.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <optional>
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

// The handing's pipe is written whole and closed before the exec, so the new
// program finds all of it at once; this only covers a busy machine.
constexpr auto kHandingWait = std::chrono::milliseconds(500);
constexpr std::size_t kMarkerBytes = 16;

// A new random marker in hex, tying the variable to the pipe it names.
Result<std::string> new_marker() {
  unsigned char raw[kMarkerBytes];
  std::size_t got = 0;
  while (got < sizeof raw) {
    const ssize_t n = ::getrandom(raw + got, sizeof raw - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return err(os_error(errno));
    }
    got += static_cast<std::size_t>(n);
  }
  std::string hex;
  for (unsigned char b : raw) hex += fmt::format("{:02x}", b);
  return hex;
}

// What the variable says: "FD:PID:MARKER", the pid being the process that
// exec'd, which is this one again after a restart.
struct Handing {
  int fd = -1;
  long pid = -1;
  std::string marker;
};

std::optional<Handing> parse_handing(std::string_view text) {
  Handing out;
  const auto first = text.find(':');
  const auto second = first == std::string_view::npos ? first : text.find(':', first + 1);
  if (second == std::string_view::npos) return std::nullopt;
  const auto number = [](std::string_view digits, auto& value) {
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    return ec == std::errc() && end == digits.data() + digits.size();
  };
  if (!number(text.substr(0, first), out.fd) || out.fd <= 2) return std::nullopt;
  if (!number(text.substr(first + 1, second - first - 1), out.pid)) return std::nullopt;
  out.marker = std::string(text.substr(second + 1));
  if (out.marker.size() != kMarkerBytes * 2) return std::nullopt;
  return out;
}

// The pipe's whole content once its writer has closed it, within the wait;
// nothing when the writer stays or more than `limit` bytes come.
std::optional<std::string> read_closed_pipe(int fd, std::size_t limit) {
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) return std::nullopt;
  const auto deadline = std::chrono::steady_clock::now() + kHandingWait;
  std::string out;
  char buffer[256];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n == 0) return out;
    if (n > 0) {
      out.append(buffer, static_cast<std::size_t>(n));
      if (out.size() > limit) return std::nullopt;
      continue;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN) return std::nullopt;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    pollfd waiting{fd, POLLIN, 0};
    if (::poll(&waiting, 1, static_cast<int>(left.count())) < 0 && errno != EINTR) return std::nullopt;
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
    auto handing = hand_on(*handed);
    if (!handing) return handing.error();
    ::setenv(handed_env, handing->c_str(), 1);
  }
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  ::execve(file.c_str(), args.data(), environ);
  return os_error(errno);
}

Result<std::string> hand_on(std::string_view text) {
  const auto marker = TRY(new_marker());
  const int fd = TRY(handing_pipe(marker + "\n" + std::string(text)));
  return fmt::format("{}:{}:{}", fd, ::getpid(), marker);
}

std::optional<std::string> take_handed(const char* handed_env, std::size_t limit) {
  const char* text = std::getenv(handed_env);
  if (text == nullptr) return std::nullopt;
  const auto handing = parse_handing(text);
  ::unsetenv(handed_env);
  // Only this process's own restart hands a key: a variable left over from
  // another process, or naming a descriptor that is not a pipe, is not
  // read (and the descriptor, not ours, is left alone).
  if (!handing || handing->pid != static_cast<long>(::getpid())) return std::nullopt;
  struct stat st {};
  if (::fstat(handing->fd, &st) != 0 || !S_ISFIFO(st.st_mode)) return std::nullopt;
  (void)::fcntl(handing->fd, F_SETFD, FD_CLOEXEC);
  auto content = read_closed_pipe(handing->fd, limit + handing->marker.size() + 1);
  ::close(handing->fd);
  const std::string head = handing->marker + "\n";
  if (!content || !content->starts_with(head)) return std::nullopt;
  return content->substr(head.size());
}

}  // namespace zuvod::program
