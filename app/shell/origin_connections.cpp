#include "app/shell/origin_connections.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace zuvod::shell::origin_connections {

void for_each_connection(int port, const std::function<void(int fd, int client_port)>& visit) {
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", error)) {
    const std::string name = entry.path().filename().string();
    char* end = nullptr;
    const long fd = std::strtol(name.c_str(), &end, 10);
    if (end == name.c_str() || *end != '\0' || fd < 0) continue;
    struct stat info {};
    if (::fstat(static_cast<int>(fd), &info) != 0 || !S_ISSOCK(info.st_mode)) continue;
    sockaddr_in local{};
    socklen_t local_size = sizeof local;
    if (::getsockname(static_cast<int>(fd), reinterpret_cast<sockaddr*>(&local), &local_size) != 0 ||
        local.sin_family != AF_INET || ntohs(local.sin_port) != port ||
        local.sin_addr.s_addr != htonl(INADDR_LOOPBACK)) {
      continue;
    }
    sockaddr_in peer{};
    socklen_t peer_size = sizeof peer;
    if (::getpeername(static_cast<int>(fd), reinterpret_cast<sockaddr*>(&peer), &peer_size) != 0 ||
        peer.sin_family != AF_INET) {
      continue;  // the listening socket
    }
    visit(static_cast<int>(fd), static_cast<int>(ntohs(peer.sin_port)));
  }
}

void end_reading_idle_connections(int port, const std::function<bool(int client_port)>& busy) {
  for_each_connection(port, [&](int fd, int client_port) {
    if (!busy(client_port)) ::shutdown(fd, SHUT_RD);
  });
}

namespace {

// A reset drops what the client has not read yet, the answer included, and a
// client still sending often learns of the reset before it reads. So the
// answer is followed by the end of our side, and what the client goes on
// sending is read and dropped for a short while (bounded in time and bytes,
// so a flood costs a worker at most that, and no memory). True when the
// client ended its side in that time: the connection then closes cleanly.
bool linger_after_answer(int fd) {
  constexpr auto kLinger = std::chrono::milliseconds(500);
  constexpr std::size_t kLingerBytes = 16u << 20;
  ::shutdown(fd, SHUT_WR);
  const auto until = std::chrono::steady_clock::now() + kLinger;
  char scrap[65536];
  for (std::size_t dropped = 0; dropped < kLingerBytes;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
    const ssize_t n = ::recv(fd, scrap, sizeof scrap, MSG_DONTWAIT);
    if (n == 0) return true;
    if (n < 0) return false;
    dropped += static_cast<std::size_t>(n);
  }
  return false;
}

}  // namespace

void reset_connection(int port, int client_port) {
  for_each_connection(port, [&](int fd, int client) {
    if (client != client_port) return;
    if (linger_after_answer(fd)) return;
    const int stand_in = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (stand_in < 0) {
      ::shutdown(fd, SHUT_RDWR);  // the next best: no more answers, no more reading
      return;
    }
    // The connection's last descriptor goes with its bytes unread: the
    // kernel resets it.
    ::dup3(stand_in, fd, O_CLOEXEC);
    ::close(stand_in);
  });
}

}  // namespace zuvod::shell::origin_connections
