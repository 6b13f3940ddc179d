// What keeps a connection from being held with almost no traffic: a request
// body and a reply must move at a least average rate, one address may hold
// only so many connections and TLS handshakes, and a handshake has a short
// deadline. Over real sockets; 127.0.0.2 stands for a client other than
// 127.0.0.1.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>
#include <vector>

#include "support/bound_client.h"
#include "support/h2_client.h"
#include "support/test_station.h"

using namespace tvltest;
using namespace std::chrono_literals;

namespace {

// A connection closed on leaving scope.
struct Fd {
  int fd;
  explicit Fd(int f) : fd(f) {}
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
  Fd(const Fd&) = delete;
};

// Long enough that no other deadline ends what a test waits on.
tvl::Timing patientTiming() {
  tvl::Timing t = TestStationOptions::fastTiming();
  t.headerTimeout = 60s;
  t.bodyReadStall = 60s;
  t.streamWriteStall = 60s;
  return t;
}

bool closedNow(int fd) {
  pollfd p{fd, POLLIN | POLLRDHUP, 0};
  if (::poll(&p, 1, 0) <= 0) return false;
  if (p.revents & (POLLERR | POLLHUP | POLLRDHUP)) return true;
  char c;
  return ::recv(fd, &c, 1, MSG_PEEK | MSG_DONTWAIT) == 0;
}

}  // namespace

// A body that never stalls but comes a byte at a time falls below the least
// average rate once the grace is over, and its connection is closed.
TEST(ConnectionDeadlines, ADrippingBodyIsCutByItsAverageRate) {
  tvl::Timing t = patientTiming();
  t.bodyGrace = 300ms;
  t.bodyMinRate = 500;  // the drip below brings about 50 bytes a second
  TestStation st({"", t});
  std::string tok = st.setUp();

  Fd c(connectFrom("127.0.0.1", st.port()));
  ASSERT_GE(c.fd, 0);
  ASSERT_TRUE(sendAllTo(c.fd, "POST /api/settings HTTP/1.1\r\nHost: x\r\nX-TVL-Token: " + tok +
                                  "\r\nContent-Length: 100000\r\n\r\n{"));
  // Far longer than the grace: on a station without the rate rule the drip
  // goes on until the test gives up.
  auto giveUp = std::chrono::steady_clock::now() + 20s;
  bool cut = false;
  while (!cut && std::chrono::steady_clock::now() < giveUp) {
    std::this_thread::sleep_for(20ms);
    cut = closedNow(c.fd) || !sendAllTo(c.fd, " ");
  }
  EXPECT_TRUE(cut);
}

// A client that asks and never reads: the reply's write deadline (which
// grows with its size) closes the connection. The byte sent once the reply
// has begun stays unread, so the close arrives as a reset however full the
// buffers are.
TEST(ConnectionDeadlines, AReplyNeverReadIsCutByItsWriteDeadline) {
  tvl::Timing t = patientTiming();
  t.writeGrace = 300ms;
  t.writeMinRate = 1'000'000;
  TestStation st({"", t});

  Fd c(connectFrom("127.0.0.1", st.port(), 4096));
  ASSERT_GE(c.fd, 0);
  // Several megabytes of replies, more than the kernel's buffers hold.
  std::string asks;
  for (int i = 0; i < 20; ++i) asks += "GET /assets/i18n-console.js HTTP/1.1\r\nHost: x\r\n\r\n";
  ASSERT_TRUE(sendAllTo(c.fd, asks));
  pollfd p{c.fd, POLLIN, 0};
  ASSERT_EQ(::poll(&p, 1, 10000), 1);  // the first reply has begun
  ASSERT_TRUE(sendAllTo(c.fd, "G"));
  EXPECT_TRUE(resetWithin(c.fd, 20s));
  // The station goes on answering.
  EXPECT_EQ(st.get("/api/status").status, 200);
}

// The quick tunnel's client and the owner's browser connect from this
// computer's own address for everyone they stand for: no cap applies there.
TEST(ConnectionCaps, ThisComputersOwnAddressIsNotCapped) {
  tvl::Timing t = patientTiming();
  t.connectionsPerAddress = 4;
  TestStation st({"", t});
  std::vector<std::unique_ptr<Fd>> held;
  for (int i = 0; i < 8; ++i) {
    held.push_back(std::make_unique<Fd>(connectFrom("127.0.0.1", st.port())));
    ASSERT_GE(held.back()->fd, 0);
    ASSERT_TRUE(sendAllTo(held.back()->fd, "GET /api/status HTTP/1.1\r\nHost: x\r\n"));  // unfinished
  }
  EXPECT_EQ(st.get("/api/status").status, 200);
}

// One address holds at most its share of connections: one more is closed
// unserved, while another address is served; once one of them ends, the
// address gets its place back.
TEST(ConnectionCaps, ConnectionsBeyondTheAddressCapAreClosed) {
  tvl::Timing t = patientTiming();
  t.connectionsPerAddress = 4;
  TestStation st({"", t});
  const std::string ask = "GET /api/status HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";

  std::vector<std::unique_ptr<Fd>> held;
  for (int i = 0; i < 4; ++i) {
    held.push_back(std::make_unique<Fd>(connectFrom("127.0.0.2", st.port())));
    ASSERT_GE(held.back()->fd, 0);
    ASSERT_TRUE(sendAllTo(held.back()->fd, "GET /api/status HTTP/1.1\r\nHost: x\r\n"));  // unfinished
  }
  {
    Fd extra(connectFrom("127.0.0.2", st.port()));
    ASSERT_GE(extra.fd, 0);
    sendAllTo(extra.fd, ask);
    std::size_t got = 1;
    EXPECT_TRUE(readsToClose(extra.fd, 20s, &got));
    EXPECT_EQ(got, 0u);  // closed without a reply
  }
  EXPECT_EQ(st.get("/api/status").status, 200);  // from 127.0.0.1

  held.pop_back();
  bool served = false;
  for (int attempt = 0; attempt < 200 && !served; ++attempt) {
    Fd again(connectFrom("127.0.0.2", st.port()));
    ASSERT_GE(again.fd, 0);
    sendAllTo(again.fd, ask);
    std::size_t got = 0;
    readsToClose(again.fd, 20s, &got);
    served = got > 0;
    if (!served) std::this_thread::sleep_for(20ms);
  }
  EXPECT_TRUE(served);
}

// A TLS handshake that never completes is closed at its own short deadline,
// long before the header deadline.
TEST(ConnectionDeadlines, AnUnfinishedTlsHandshakeIsClosedAtItsDeadline) {
  TestStationOptions o;
  o.timing = patientTiming();
  o.timing.tlsHandshakeTimeout = 300ms;
  o.tls = true;
  TestStation st(o);
  Fd c(connectFrom("127.0.0.1", st.port()));
  ASSERT_GE(c.fd, 0);
  ASSERT_TRUE(sendAllTo(c.fd, std::string("\x16\x03\x01\x00\xc8", 5)));  // a record header, then nothing
  EXPECT_TRUE(readsToClose(c.fd, 20s));
}

// Handshakes under way count per address too: one more than the cap is
// closed at once, and another address still gets through.
TEST(ConnectionCaps, HandshakesBeyondTheAddressCapAreClosed) {
  TestStationOptions o;
  o.timing = patientTiming();
  o.timing.tlsHandshakeTimeout = 60s;
  o.timing.handshakesPerAddress = 2;
  o.tls = true;
  TestStation st(o);
  Fd a(connectFrom("127.0.0.2", st.port())), b(connectFrom("127.0.0.2", st.port()));
  ASSERT_GE(a.fd, 0);
  ASSERT_GE(b.fd, 0);
  Fd extra(connectFrom("127.0.0.2", st.port()));
  ASSERT_GE(extra.fd, 0);
  EXPECT_TRUE(readsToClose(extra.fd, 20s));

  H2Client h2(st.port());
  int id = h2.get("/api/status");
  EXPECT_TRUE(h2.pumpUntil([&] { return h2.streams()[id].closed; }, 10s));
  EXPECT_EQ(h2.streams()[id].status, 200);
}
