/*
 * Resolves a host, connects within a time limit and moves whole buffers over a blocking socket.
 * resolve_first yields the Address that Stream::connect takes; connect works non-blocking under a
 * deadline, then switches the socket back so that set_timeouts can bound later sends and receives.
 * Failed socket calls pass their errno through io_error, which is where a time-out is told from
 * the rest. Stream owns its descriptor, with -1 meaning none.
 */
#include "platform/tcp.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cstring>
#include <optional>
#include <utility>

namespace zuvod::tcp {

namespace {

std::string system_text(int code) {
  char buffer[256];
  // GNU strerror_r: the text may or may not land in buffer.
  return ::strerror_r(code, buffer, sizeof buffer);
}

// EAGAIN is how a blocking socket reports that SO_RCVTIMEO or SO_SNDTIMEO ran out; ETIMEDOUT comes
// from await_connect or the kernel.
IoError io_error(int code) {
  const bool timed_out = code == EAGAIN || code == EWOULDBLOCK || code == ETIMEDOUT;
  return IoError{timed_out ? IoError::Kind::TimedOut : IoError::Kind::Other, system_text(code)};
}

std::optional<Address> ip_literal(const std::string& host, std::uint16_t port) {
  Address out;
  sockaddr_in v4{};
  if (::inet_pton(AF_INET, host.c_str(), &v4.sin_addr) == 1) {
    v4.sin_family = AF_INET;
    v4.sin_port = htons(port);
    std::memcpy(&out.storage, &v4, sizeof v4);
    out.length = sizeof v4;
    return out;
  }
  sockaddr_in6 v6{};
  if (::inet_pton(AF_INET6, host.c_str(), &v6.sin6_addr) == 1) {
    v6.sin6_family = AF_INET6;
    v6.sin6_port = htons(port);
    std::memcpy(&out.storage, &v6, sizeof v6);
    out.length = sizeof v6;
    return out;
  }
  return std::nullopt;
}

using Clock = std::chrono::steady_clock;

// Waits for a non-blocking connect to finish; returns the errno it ended with.
int await_connect(int fd, Millis timeout) {
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    // Rounds down, so with under 1 ms left the count is 0 and the wait ends; a zero time-out
    // therefore fails without polling.
    const auto left = std::chrono::duration_cast<Millis>(deadline - Clock::now());
    if (left.count() <= 0) return ETIMEDOUT;
    pollfd p{fd, POLLOUT, 0};
    // poll takes an int, so one wait is capped at 2^30 ms, about 12 days, and the loop carries on
    // from there.
    const int n = ::poll(&p, 1, static_cast<int>(std::min<Millis::rep>(left.count(), 1 << 30)));
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) continue;  // the loop's deadline check decides
    // A failed connect makes the socket writable too; SO_ERROR tells which it was, 0 meaning
    // connected.
    int so_error = 0;
    socklen_t len = sizeof so_error;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &so_error, &len) != 0) return errno;
    return so_error;
  }
}

// 1500 ms becomes 1 s and 500000 us.
timeval to_timeval(Millis t) {
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(t.count() / 1000);
  tv.tv_usec = static_cast<suseconds_t>((t.count() % 1000) * 1000);
  return tv;
}

}  // namespace

Result<Address> resolve_first(const std::string& host, std::uint16_t port) {
  if (auto literal = ip_literal(host, port)) return *literal;
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(port);
  const int rc = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &found);
  // For EAI_SYSTEM the cause is in errno, not in the look-up's own code.
  if (rc != 0) return err(rc == EAI_SYSTEM ? system_text(errno) : std::string(::gai_strerror(rc)));
  if (found == nullptr) return err(std::string("no address"));
  Address out;
  std::memcpy(&out.storage, found->ai_addr, found->ai_addrlen);
  out.length = found->ai_addrlen;
  ::freeaddrinfo(found);
  return out;
}

Result<Stream, IoError> Stream::connect(const Address& address, Millis timeout) {
  const int family = reinterpret_cast<const sockaddr*>(&address.storage)->sa_family;
  const int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return err_of(io_error(errno));
  // From here the Stream owns fd, so the error returns below close it.
  Stream stream(fd);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address.storage), address.length) != 0) {
    // An interrupted connect goes on in the background like one in progress, so both are waited
    // for.
    if (errno != EINPROGRESS && errno != EINTR) return err_of(io_error(errno));
    if (const int code = await_connect(fd, timeout); code != 0) return err_of(io_error(code));
  }
  // send_all and receive_exact need a blocking socket: left non-blocking, an empty receive queue
  // would come back at once as TimedOut.
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) return err_of(io_error(errno));
  return stream;
}

Stream::~Stream() { close(); }

Stream::Stream(Stream&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

Stream& Stream::operator=(Stream&& other) noexcept {
  if (this != &other) {
    close();
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

void Stream::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

bool Stream::set_nodelay() {
  const int on = 1;
  return ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) == 0;
}

bool Stream::set_timeouts(Millis timeout) {
  // A zero timeval would mean "wait for ever" to the kernel, which is not
  // what a zero time-out asks for.
  if (timeout.count() <= 0) return false;
  const timeval tv = to_timeval(timeout);
  const bool receive = ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) == 0;
  const bool send = ::setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv) == 0;
  return receive && send;
}

Result<void, IoError> Stream::send_all(std::span<const std::uint8_t> bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    // MSG_NOSIGNAL turns a write to a closed connection into an EPIPE error instead of a SIGPIPE
    // that would by default end the process.
    const ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return err_of(io_error(errno));
    }
    if (n == 0) return err_of(IoError{IoError::Kind::Other, "failed to write whole buffer"});
    done += static_cast<std::size_t>(n);
  }
  return {};
}

// The time-out covers each recv, not the whole buffer, and an error leaves the bytes received so
// far in the buffer without telling their count.
Result<void, IoError> Stream::receive_exact(std::span<std::uint8_t> buffer) {
  std::size_t done = 0;
  while (done < buffer.size()) {
    const ssize_t n = ::recv(fd_, buffer.data() + done, buffer.size() - done, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return err_of(io_error(errno));
    }
    if (n == 0) return err_of(IoError{IoError::Kind::Other, "failed to fill whole buffer"});
    done += static_cast<std::size_t>(n);
  }
  return {};
}

}  // namespace zuvod::tcp
