// TCP client sockets with time-outs: resolve, connect, and whole-buffer
// send and receive that tell a time-out apart from other failures.
#pragma once

#include <sys/socket.h>

#include <chrono>
#include <cstdint>
#include <span>
#include <string>

#include "core/result.h"

namespace zuvod::tcp {

using Millis = std::chrono::milliseconds;

struct IoError {
  enum class Kind {
    TimedOut,  // the socket's time-out expired (or the call would block)
    Other,     // anything else, the peer closing early included
  };
  Kind kind = Kind::Other;
  std::string text;  // the system's description, or one of the closed-connection texts

  bool timed_out() const { return kind == Kind::TimedOut; }
};

struct Address {
  sockaddr_storage storage{};
  socklen_t length = 0;
};

// The first address of host and port. An IP literal is used as it is;
// anything else goes through a name look-up. The error is the look-up's text.
Result<Address> resolve_first(const std::string& host, std::uint16_t port);

// One connected socket, closed when destroyed.
class Stream {
 public:
  // Waits at most timeout for the connection to be made.
  static Result<Stream, IoError> connect(const Address& address, Millis timeout);

  Stream() = default;
  ~Stream();
  Stream(Stream&& other) noexcept;
  Stream& operator=(Stream&& other) noexcept;
  Stream(const Stream&) = delete;
  Stream& operator=(const Stream&) = delete;

  bool set_nodelay();
  // Bounds each blocking send and receive; a zero time-out cannot be set
  // and leaves the socket without one (returns false).
  bool set_timeouts(Millis timeout);

  // Repeats interrupted calls. A peer that closes before everything went out
  // gives "failed to write whole buffer".
  Result<void, IoError> send_all(std::span<const std::uint8_t> bytes);
  // Fills the whole buffer. A peer that closes first gives
  // "failed to fill whole buffer".
  Result<void, IoError> receive_exact(std::span<std::uint8_t> buffer);

  bool is_open() const { return fd_ >= 0; }

 private:
  explicit Stream(int fd) : fd_(fd) {}
  void close();

  int fd_ = -1;
};

}  // namespace zuvod::tcp
