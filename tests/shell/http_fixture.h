// Talks HTTP/1.1 to a server on 127.0.0.1 over a plain socket, so a test
// controls every header (Host, Origin, Cookie) and sees the raw stream.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

namespace zuvod::shell_testing {

using Headers = std::vector<std::pair<std::string, std::string>>;

inline std::string lowercase(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

// How long one receive waits for the next bytes: a guard against a hung
// test, not a measured time.
inline constexpr std::chrono::seconds kReceiveGuard{30};

class Connection {
 public:
  // `from`: the loopback address and port to connect from (0: any port),
  // when not the system's choice.
  explicit Connection(int port, std::chrono::seconds receive_guard = kReceiveGuard,
                      std::optional<std::pair<std::string, int>> from = std::nullopt) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) throw std::runtime_error("socket");
    timeval guard{static_cast<time_t>(receive_guard.count()), 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &guard, sizeof guard);
    if (from) {
      sockaddr_in local{};
      local.sin_family = AF_INET;
      local.sin_port = htons(static_cast<std::uint16_t>(from->second));
      ::inet_pton(AF_INET, from->first.c_str(), &local.sin_addr);
      if (::bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
        ::close(fd_);
        throw std::runtime_error(fmt::format("cannot bind {}:{}", from->first, from->second));
      }
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      ::close(fd_);
      throw std::runtime_error(fmt::format("cannot connect to port {}", port));
    }
  }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection() { ::close(fd_); }

  void send(const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
      auto n = ::send(fd_, text.data() + done, text.size() - done, MSG_NOSIGNAL);
      if (n <= 0) throw std::runtime_error("send failed");
      done += static_cast<std::size_t>(n);
    }
  }

  // The port this end of the connection has.
  int local_port() const {
    sockaddr_in local{};
    socklen_t size = sizeof local;
    if (::getsockname(fd_, reinterpret_cast<sockaddr*>(&local), &size) != 0) return 0;
    return ntohs(local.sin_port);
  }

  // Whether the other end has ended the connection, looked at without
  // waiting or taking what has come.
  bool ended_by_peer() const {
    char byte = 0;
    const auto n = ::recv(fd_, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
  }

  // Appends what arrives to received(); false at the end of the stream.
  bool read_some() {
    char buffer[65536];
    auto n = ::recv(fd_, buffer, sizeof buffer, 0);
    if (n < 0) throw std::runtime_error("receive failed or timed out");
    received_.append(buffer, static_cast<std::size_t>(n));
    return n > 0;
  }

  // Reads until `text` has arrived; false when the stream ended first.
  bool read_until(std::string_view text) {
    while (received_.find(text) == std::string::npos) {
      if (!read_some()) return false;
    }
    return true;
  }

  void read_to_end() {
    while (read_some()) {
    }
  }

  const std::string& received() const { return received_; }

 private:
  int fd_ = -1;
  std::string received_;
};

struct Reply {
  int status = 0;
  std::multimap<std::string, std::string> headers;  // names in lower case
  std::string body;

  bool has(const std::string& name) const { return headers.contains(lowercase(name)); }
  std::string header(const std::string& name) const {
    auto found = headers.find(lowercase(name));
    return found == headers.end() ? std::string() : found->second;
  }
};

inline std::string dechunk(const std::string& body) {
  std::string out;
  std::size_t at = 0;
  while (at < body.size()) {
    auto line_end = body.find("\r\n", at);
    if (line_end == std::string::npos) break;
    auto size = std::stoul(body.substr(at, line_end - at), nullptr, 16);
    if (size == 0) break;
    out += body.substr(line_end + 2, size);
    at = line_end + 2 + size + 2;
  }
  return out;
}

inline Reply parse_reply(const std::string& raw) {
  Reply reply;
  auto head_end = raw.find("\r\n\r\n");
  if (head_end == std::string::npos) throw std::runtime_error("no complete response head: " + raw);
  std::string head = raw.substr(0, head_end);
  std::size_t line_end = head.find("\r\n");
  std::string status_line = head.substr(0, line_end);
  reply.status = std::stoi(status_line.substr(status_line.find(' ') + 1, 3));
  while (line_end != std::string::npos) {
    auto start = line_end + 2;
    line_end = head.find("\r\n", start);
    std::string line = head.substr(start, line_end == std::string::npos ? std::string::npos : line_end - start);
    auto colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string value = line.substr(colon + 1);
    value.erase(0, value.find_first_not_of(' '));
    reply.headers.emplace(lowercase(line.substr(0, colon)), value);
  }
  reply.body = raw.substr(head_end + 4);
  if (lowercase(reply.header("transfer-encoding")) == "chunked") reply.body = dechunk(reply.body);
  return reply;
}

// The answers at the start of `raw`, one after another, each as long as its
// Content-Length says; an answer not yet whole is left out.
inline std::vector<Reply> answers_in(const std::string& raw) {
  std::vector<Reply> answers;
  std::size_t at = 0;
  for (;;) {
    const auto head_end = raw.find("\r\n\r\n", at);
    if (head_end == std::string::npos) break;
    Reply head = parse_reply(raw.substr(at, head_end + 4 - at));
    const auto length = head.has("Content-Length") ? std::stoull(head.header("Content-Length")) : 0;
    if (raw.size() < head_end + 4 + length) break;
    head.body = raw.substr(head_end + 4, length);
    answers.push_back(std::move(head));
    at = head_end + 4 + length;
  }
  return answers;
}

// The request text; Host defaults to the server's own unless given.
inline std::string request_text(int port, const std::string& method, const std::string& target,
                                const Headers& headers, const std::string& body) {
  std::string text = fmt::format("{} {} HTTP/1.1\r\n", method, target);
  bool host_given = false;
  for (const auto& [name, value] : headers) {
    if (lowercase(name) == "host") host_given = true;
    text += fmt::format("{}: {}\r\n", name, value);
  }
  if (!host_given) text += fmt::format("Host: 127.0.0.1:{}\r\n", port);
  if (method == "POST") text += fmt::format("Content-Length: {}\r\n", body.size());
  text += "Connection: close\r\n\r\n";
  return text + body;
}

// What a browser sends with the page script's EventSource: the key cookie
// and the fetch metadata of a same-origin script request.
inline Headers stream_headers(const std::string& cookie) {
  return {{"Cookie", cookie}, {"Sec-Fetch-Site", "same-origin"}, {"Sec-Fetch-Mode", "cors"}, {"Sec-Fetch-Dest", "empty"}};
}

inline Reply request(int port, const std::string& method, const std::string& target, const Headers& headers = {},
                     const std::string& body = {}, std::chrono::seconds receive_guard = kReceiveGuard) {
  Connection connection(port, receive_guard);
  connection.send(request_text(port, method, target, headers, body));
  connection.read_to_end();
  return parse_reply(connection.received());
}

// A valid Brotli stream (RFC 7932) holding `data` in stored meta-blocks: no
// compression, which is all a test table needs.
inline std::vector<std::uint8_t> brotli_stored(std::string_view data) {
  std::vector<std::uint8_t> out;
  std::uint32_t bits = 0;
  int count = 0;
  auto put = [&](std::uint32_t value, int width) {
    for (int i = 0; i < width; ++i) {
      bits |= ((value >> i) & 1u) << count;
      if (++count == 8) {
        out.push_back(static_cast<std::uint8_t>(bits));
        bits = 0;
        count = 0;
      }
    }
  };
  auto align = [&] {
    if (count > 0) put(0, 8 - count);
  };
  put(0, 1);  // window bits 16
  for (std::size_t at = 0; at < data.size();) {
    std::size_t size = std::min<std::size_t>(data.size() - at, 65536);
    put(0, 1);                                       // not the last meta-block
    put(0, 2);                                       // length in four nibbles
    put(static_cast<std::uint32_t>(size - 1), 16);   // length - 1
    put(1, 1);                                       // stored as it is
    align();
    out.insert(out.end(), data.begin() + static_cast<std::ptrdiff_t>(at),
               data.begin() + static_cast<std::ptrdiff_t>(at + size));
    at += size;
  }
  put(1, 1);  // last
  put(1, 1);  // and empty
  align();
  return out;
}

}  // namespace zuvod::shell_testing
