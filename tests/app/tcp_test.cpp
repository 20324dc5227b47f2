// test-label: roaster
#include "platform/tcp.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "fixtures/modbus_peers.h"

namespace zuvod::tcp {
namespace {

using namespace zuvod::modbus_testing;

// Exercises name lookup, connecting, and sending and receiving whole buffers over real loopback
// sockets, and tells time-outs from other failures. The helpers turn a failed setup into an
// exception, so a test body deals with just the failure it is about. Where a peer is needed, it
// accepts on a Listener in its own jthread, which is joined at the end of its scope. The client
// stream is declared after it and so closes first, which releases a peer still waiting in a read.
Address loopback(std::uint16_t port) {
  auto a = resolve_first("127.0.0.1", port);
  if (!a) throw std::runtime_error(a.error());
  return *a;
}

Stream connected(std::uint16_t port, Millis timeout = Millis(1000)) {
  auto s = Stream::connect(loopback(port), timeout);
  if (!s) throw std::runtime_error(s.error().text);
  return std::move(s).value();
}

TEST(TcpResolve, LiteralsAreTakenAsTheyAreAndNamesAreLookedUp) {
  struct Case {
    const char* host;
    bool found;
    int family;  // when found
  };
  const Case cases[] = {
      {"127.0.0.1", true, AF_INET},
      {"::1", true, AF_INET6},
      {"localhost", true, 0},
      {"no-such-host.invalid", false, 0},
      {"", false, 0},
  };
  for (const auto& c : cases) {
    auto a = resolve_first(c.host, 502);
    ASSERT_EQ(a.ok(), c.found) << c.host;
    if (!a) {
      EXPECT_FALSE(a.error().empty()) << c.host;
      continue;
    }
    const auto* sa = reinterpret_cast<const sockaddr*>(&a->storage);
    // localhost may resolve to either family, so its row has 0 and the family is not checked.
    if (c.family != 0) {
      EXPECT_EQ(sa->sa_family, c.family) << c.host;
    }
    // The port sits in a structure that depends on the family and is stored in network byte order,
    // so it is converted before comparing with 502.
    const std::uint16_t port = sa->sa_family == AF_INET ? ntohs(reinterpret_cast<const sockaddr_in*>(sa)->sin_port)
                                                        : ntohs(reinterpret_cast<const sockaddr_in6*>(sa)->sin6_port);
    EXPECT_EQ(port, 502) << c.host;
  }
}

TEST(TcpStream, WholeBuffersCrossEvenWhenThePeerSendsInPieces) {
  Listener listener;
  std::jthread peer([&] {
    Fd conn = listener.accept();
    Bytes got = read_some(conn.get(), 6);
    // Two bytes now and four after the pause: receive_exact has to go on reading after a short
    // first piece to fill its six.
    write_bytes(conn.get(), Bytes(got.begin(), got.begin() + 2));
    std::this_thread::sleep_for(20ms);  // make the two pieces arrive apart
    write_bytes(conn.get(), Bytes(got.begin() + 2, got.end()));
    read_some(conn.get(), 1);  // stay until the client is done
  });
  Stream s = connected(listener.port());
  EXPECT_TRUE(s.set_nodelay());
  EXPECT_TRUE(s.set_timeouts(Millis(2000)));
  const Bytes out{1, 2, 3, 4, 5, 6};
  ASSERT_TRUE(s.send_all(out).ok());
  Bytes in(6);
  auto r = s.receive_exact(in);
  ASSERT_TRUE(r.ok()) << r.error().text;
  EXPECT_EQ(in, out);
}

TEST(TcpStream, ATimeOutIsToldApartFromAPeerThatClosedEarly) {
  struct Case {
    const char* what;
    std::size_t peer_sends;  // of the four bytes asked for
    bool peer_closes;
    IoError::Kind kind;
    std::string text;  // empty: the system's own
  };
  const Case cases[] = {
      {"silent peer", 0, false, IoError::Kind::TimedOut, ""},
      {"peer stops after some bytes", 2, false, IoError::Kind::TimedOut, ""},
      {"peer closes after some bytes", 2, true, IoError::Kind::Other, "failed to fill whole buffer"},
      {"peer closes at once", 0, true, IoError::Kind::Other, "failed to fill whole buffer"},
  };
  for (const auto& c : cases) {
    Listener listener;
    std::jthread peer([&] {
      Fd conn = listener.accept();
      // Parentheses make this a count and a value: 2 gives two bytes of 0xAA, 0 gives an empty
      // buffer.
      write_bytes(conn.get(), Bytes(c.peer_sends, 0xAA));
      // Holds the connection open in the time-out rows. Returning here would close it and turn
      // them into early closes.
      if (!c.peer_closes) read_some(conn.get(), 1);  // the client closing ends the wait
    });
    Stream s = connected(listener.port());
    ASSERT_TRUE(s.set_timeouts(Millis(100)));
    Bytes in(4);
    auto r = s.receive_exact(in);
    ASSERT_FALSE(r.ok()) << c.what;
    EXPECT_EQ(r.error().kind, c.kind) << c.what;
    if (!c.text.empty()) {
      EXPECT_EQ(r.error().text, c.text) << c.what;
    }
    EXPECT_FALSE(r.error().text.empty()) << c.what;
    s = Stream();  // close before the peer joins
  }
}

TEST(TcpStream, SendingToAVanishedPeerIsAnErrorNotASignal) {
  Listener listener;
  std::promise<void> client_connected;
  std::jthread peer([&] {
    Fd conn = listener.accept();
    // Waits until the client has its connection, so that the reset hits the sends and not the
    // connect.
    client_connected.get_future().wait();
    linger hard{1, 0};  // close with a reset
    ::setsockopt(conn.get(), SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
  });
  Stream s = connected(listener.port());
  client_connected.set_value();
  // Once the peer has been joined its socket is closed, so no send below can reach a live reader.
  peer.join();
  const Bytes chunk(1024, 0x55);
  std::optional<IoError> failure;
  // A send can still succeed locally before the reset is noticed, so several are tried until one
  // fails. A SIGPIPE would end the whole test program here.
  for (int i = 0; i < 100 && !failure; ++i) {
    if (auto r = s.send_all(chunk); !r) failure = r.error();
  }
  ASSERT_TRUE(failure.has_value());
  EXPECT_EQ(failure->kind, IoError::Kind::Other);
  EXPECT_FALSE(failure->text.empty());
}

TEST(TcpStream, ARefusedConnectionCarriesTheSystemsText) {
  // Nothing listens on the free port, so the system refuses at once and the 1000 ms are not used
  // up.
  auto s = Stream::connect(loopback(free_port()), Millis(1000));
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().kind, IoError::Kind::Other);
  EXPECT_EQ(s.error().text, "Connection refused");
}

TEST(TcpStream, AConnectionThatIsNeverTakenUpTimesOut) {
  // A listener whose queue is full drops further connection requests, so the
  // last connect can only end by its own time-out.
  Listener listener(0);
  std::vector<Stream> fillers;
  // How many connections fit in the queue depends on the system, so filling stops at the first
  // failure. The streams are kept, since each holds its place in the queue.
  for (int i = 0; i < 4; ++i) {
    auto f = Stream::connect(loopback(listener.port()), Millis(200));
    if (!f) break;
    fillers.push_back(std::move(f).value());
  }
  auto s = Stream::connect(loopback(listener.port()), Millis(200));
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().kind, IoError::Kind::TimedOut);
  EXPECT_EQ(s.error().text, "Connection timed out");
}

TEST(TcpStream, AZeroTimeOutIsNotSet) {
  Listener listener;
  std::jthread peer([&] { Fd conn = listener.accept(); });
  Stream s = connected(listener.port());
  // To the system a zero socket time-out means waiting without limit, so it has to be reported as
  // not set.
  EXPECT_FALSE(s.set_timeouts(Millis(0)));
}

}  // namespace
}  // namespace zuvod::tcp
