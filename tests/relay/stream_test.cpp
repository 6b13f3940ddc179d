// The listener stream "/canli.mp3" through real HTTP.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <arpa/inet.h>

#include "audience/audience.h"
#include "relay_fixture.h"
#include "audience/listener.h"

using namespace tvltest;
using namespace std::chrono_literals;

namespace {

void setCap(OnAir& a, int cap) {
  ASSERT_EQ(a.st.api("settings", {{"maxListeners", cap}}, a.token).status, 200);
}

// Posts chunks from..to (inclusive) and returns their bytes in order.
std::string postRange(OnAir& a, int from, int to, std::size_t size = 1000) {
  std::string all;
  // Chunk i is size + i bytes long, so with the default size chunk 3 has 1003 bytes and chunk 4
  // has 1004. A lost or repeated chunk therefore shifts the bytes after it.
  for (int i = from; i <= to; ++i) {
    std::string c = chunkBytes(i, size + std::size_t(i));
    EXPECT_EQ(a.post(c).status, 200);
    all += c;
  }
  return all;
}

}  // namespace

TEST(RelayStream, RefusalsComeInOrder) {
  OnAir a;
  setCap(a, 1);
  Cred first = a.addListener();
  Stream open(a.st.port(), OnAir::target(first));
  ASSERT_EQ(open.status(), 200);
  Cred pending = a.addListener("pending");
  Cred kicked = a.addListener("kicked");
  Cred rejected = a.addListener("rejected");
  Cred second = a.addListener();

  struct Case {
    const char* what;
    std::string target;
    int status;
    const char* text;
  };
  std::string wrongKey = first.key;
  wrongKey[5] ^= 1;
  const Case cases[] = {
      {"an id without a key", "/canli.mp3?id=" + first.id, 410, "Your session has ended.\n"},
      {"a key without an id", "/canli.mp3?key=" + first.key, 410, "Your session has ended.\n"},
      {"unknown id", "/canli.mp3?id=nobody00&key=" + first.key, 410, "Your session has ended.\n"},
      {"wrong key, same length", "/canli.mp3?id=" + first.id + "&key=" + wrongKey, 410, "Your session has ended.\n"},
      {"key of another length", "/canli.mp3?id=" + first.id + "&key=" + first.key + "x", 410,
       "Your session has ended.\n"},
      {"pending with a wrong key", "/canli.mp3?id=" + pending.id + "&key=" + wrongKey, 410,
       "Your session has ended.\n"},
      {"pending at the cap", OnAir::target(pending), 403, "Waiting for approval.\n"},
      {"kicked", OnAir::target(kicked), 403, "Waiting for approval.\n"},
      {"rejected", OnAir::target(rejected), 403, "Waiting for approval.\n"},
      {"approved at the cap", OnAir::target(second), 503, "The broadcast is full.\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Reply r = a.st.get(c.target);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.body, c.text);
    EXPECT_EQ(r.headers["Content-Type"], "text/plain; charset=utf-8");
  }

  // The first listener's second stream is admitted at the cap, takes the
  // first one's place and counts once.
  Stream again(a.st.port(), OnAir::target(first));
  EXPECT_EQ(again.status(), 200);
  EXPECT_TRUE(open.waitEnd(3s));
  EXPECT_TRUE(eventually([&] { return a.streamsOf(first) == 1; }));
  EXPECT_EQ(a.srv().relay.activeListeners(), 1);
  EXPECT_EQ(a.st.api("status").json()["listeners"], 1);

  // With room again, the second listener gets in.
  again.close();
  ASSERT_TRUE(eventually([&] { return a.streamsOf(first) == 0; }));
  Stream later(a.st.port(), OnAir::target(second));
  EXPECT_EQ(later.status(), 200);
}

// Listeners join after 5 chunks, after 8 and after 30. The first two still find everything in the
// twelve-chunk ring; the third has missed chunks 1 to 18.
TEST(RelayStream, ListenersGetTheRingThenEveryChunkOnce) {
  OnAir a;
  Cred l1 = a.addListener(), l2 = a.addListener(), l3 = a.addListener();
  std::string early = postRange(a, 1, 5);
  Stream s1(a.st.port(), OnAir::target(l1));
  ASSERT_EQ(s1.status(), 200);
  EXPECT_EQ(s1.headers().at("Content-Type"), "audio/mpeg");
  EXPECT_EQ(s1.headers().at("Cache-Control"), "no-store");
  EXPECT_EQ(s1.headers().at("icy-name"), "Test FM");
  EXPECT_EQ(s1.headers().at("X-Accel-Buffering"), "no");
  EXPECT_EQ(s1.headers().count("Content-Length"), 0u);

  std::string mid = postRange(a, 6, 8);
  Stream s2(a.st.port(), OnAir::target(l2));
  std::string late = postRange(a, 9, 30);

  std::string all = early + mid + late;
  EXPECT_EQ(s1.readAtLeast(all.size(), 3s), all);
  EXPECT_EQ(s2.readAtLeast(all.size(), 3s), all);

  // A listener joining now gets exactly the last twelve, then what follows.
  Stream s3(a.st.port(), OnAir::target(l3));
  std::string ring;
  // The sizes must follow postRange's rule: chunks 19 to 30 have 1019 to 1030 bytes, 12294 in all.
  for (int i = 19; i <= 30; ++i) ring += chunkBytes(i, 1000 + std::size_t(i));
  EXPECT_EQ(s3.readAtLeast(ring.size(), 3s), ring);
  std::string next = postRange(a, 31, 31);
  EXPECT_EQ(s3.readAtLeast(ring.size() + next.size(), 3s), ring + next);
  EXPECT_EQ(s1.readAtLeast(all.size() + next.size(), 3s), all + next);
  EXPECT_FALSE(s1.ended());
}

TEST(RelayStream, SwitchingAirLeavesStreamsOpen) {
  OnAir a;
  Cred l = a.addListener();
  postRange(a, 1, 3);
  a.goLive(false);  // the ring is emptied
  Stream s(a.st.port(), OnAir::target(l));
  ASSERT_EQ(s.status(), 200);
  a.goLive(true);
  std::string after = postRange(a, 4, 6);
  // Equality also proves that chunks 1 to 3, posted before the switch, were not replayed.
  EXPECT_EQ(s.readAtLeast(after.size(), 3s), after);
  EXPECT_FALSE(s.ended());
}

TEST(RelayStream, KickAndDepartureEndTheStream) {
  OnAir a;
  Cred kicked = a.addListener(), leaving = a.addListener();
  Stream sk(a.st.port(), OnAir::target(kicked));
  Stream sl(a.st.port(), OnAir::target(leaving));
  ASSERT_EQ(sk.status(), 200);
  ASSERT_EQ(sl.status(), 200);
  ASSERT_TRUE(eventually([&] { return a.srv().relay.activeListeners() == 2; }));

  a.st.clock().advance(10s);
  a.kick(kicked);
  EXPECT_TRUE(sk.waitEnd(3s));
  EXPECT_TRUE(eventually([&] { return a.streamsOf(kicked) == 0; }));
  {
    std::lock_guard lk(a.srv().mu);
    EXPECT_EQ(a.srv().audience.listeners.byId(kicked.id)->Seen, a.st.clock().now());
  }
  EXPECT_EQ(a.st.get(OnAir::target(kicked)).status, 403);

  sl.close();
  EXPECT_TRUE(eventually([&] { return a.streamsOf(leaving) == 0; }));
  EXPECT_EQ(a.srv().relay.activeListeners(), 0);
}

TEST(RelayStream, ListenerThatStopsReadingIsCutOffAlone) {
  OnAir a;
  Cred stuck = a.addListener(), good = a.addListener();
  int fd = openSilentClient(a.st.port(), OnAir::target(stuck), 2048);
  Stream reader(a.st.port(), OnAir::target(good));
  ASSERT_TRUE(eventually([&] { return a.srv().relay.activeListeners() == 2; }));

  // Chunks of 64 KiB fill the kernel's buffers, then the 96-chunk queue.
  std::string expect;
  int posted = 0;
  while (a.srv().relay.activeListeners() == 2 && posted < 400) {
    std::string c = chunkBytes(++posted, 64 * 1024);
    ASSERT_EQ(a.post(c).status, 200);
    expect += c;
    ASSERT_EQ(reader.readAtLeast(expect.size(), 3s).size(), expect.size());
  }
  EXPECT_EQ(a.srv().relay.activeListeners(), 1);
  EXPECT_GT(posted, 96);
  // The one that kept reading got everything and goes on receiving.
  std::string more = chunkBytes(999, 5000);
  a.post(more);
  EXPECT_EQ(reader.readAtLeast(expect.size() + more.size(), 3s), expect + more);

  ::close(fd);
  EXPECT_TRUE(eventually([&] { return a.streamsOf(stuck) == 0; }));
  EXPECT_EQ(a.streamsOf(good), 1);
}

// A listener the relay cuts off while its client reads nothing is no longer
// listening from that moment: its stream ends at once rather than when the
// write stall (here the real 60 s) runs out.
TEST(RelayStream, ACutListenerStopsListeningAtOnce) {
  OnAir a;
  Cred stuck = a.addListener();
  int fd = openSilentClient(a.st.port(), OnAir::target(stuck), 2048);
  ASSERT_TRUE(eventually([&] { return a.srv().relay.activeListeners() == 1; }));
  int posted = 0;
  while (a.srv().relay.activeListeners() == 1 && posted < 400)
    ASSERT_EQ(a.post(chunkBytes(++posted, 64 * 1024)).status, 200);
  ASSERT_EQ(a.srv().relay.activeListeners(), 0) << "the relay never cut the listener off";

  EXPECT_TRUE(eventually([&] { return a.streamsOf(stuck) == 0; }, 2s));
  nlohmann::json dj = a.st.api("dj", nlohmann::json::object(), a.token).json();
  ASSERT_EQ(dj["list"].size(), 1u);
  EXPECT_EQ(dj["list"][0]["listening"], false);
  ::close(fd);
}

TEST(RelayStream, HeadGetsHeadersOnly) {
  OnAir a;
  Cred l = a.addListener();
  postRange(a, 1, 2);
  std::string reply = rawExchange(a.st.port(), "HEAD " + OnAir::target(l) +
                                                   " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  ASSERT_EQ(reply.rfind("HTTP/1.1 200", 0), 0u) << reply;
  EXPECT_NE(reply.find("audio/mpeg"), std::string::npos);
  EXPECT_EQ(reply.substr(reply.find("\r\n\r\n") + 4), "");
  EXPECT_EQ(a.streamsOf(l), 0);
  EXPECT_EQ(a.srv().relay.activeListeners(), 0);
}

TEST(RelayStream, Http10ListenersGetPlainBytesUntilKicked) {
  OnAir a;
  Cred l = a.addListener();
  std::string early = postRange(a, 1, 3);
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(uint16_t(a.st.port()));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  timeval tv{3, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  std::string req = "GET " + OnAir::target(l) + " HTTP/1.0\r\n\r\n";
  ASSERT_EQ(::send(fd, req.data(), req.size(), 0), ssize_t(req.size()));
  ASSERT_TRUE(eventually([&] { return a.srv().relay.activeListeners() == 1; }));

  // Pieces larger than the socket takes at once arrive whole and in order.
  std::string big = chunkBytes(4, 512 * 1024) + chunkBytes(5, 300 * 1024);
  ASSERT_EQ(a.post(big.substr(0, 512 * 1024)).status, 200);
  ASSERT_EQ(a.post(big.substr(512 * 1024)).status, 200);
  std::string got;
  char buf[65536];
  std::size_t headerEnd = std::string::npos;
  while (headerEnd == std::string::npos || got.size() < headerEnd + 4 + early.size() + big.size()) {
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    ASSERT_GT(n, 0) << "after " << got.size() << " bytes";
    got.append(buf, std::size_t(n));
    if (headerEnd == std::string::npos) headerEnd = got.find("\r\n\r\n");
  }
  std::string head = got.substr(0, headerEnd);
  EXPECT_EQ(head.rfind("HTTP/1.0 200", 0), 0u) << head;
  EXPECT_EQ(head.find("Transfer-Encoding"), std::string::npos) << head;
  EXPECT_EQ(got.substr(headerEnd + 4), early + big);

  a.kick(l);
  ssize_t n = 0;
  while ((n = ::recv(fd, buf, sizeof buf, 0)) > 0) {
  }
  EXPECT_EQ(n, 0);  // the server closed the connection
  ::close(fd);
  EXPECT_TRUE(eventually([&] { return a.streamsOf(l) == 0; }));
}

TEST(RelayStream, AClientThatTakesNothingIsClosedAfterTheWriteStall) {
  TestStationOptions o;
  o.timing.streamWriteStall = 1000ms;
  OnAir a(o);
  Cred stuck = a.addListener();
  int fd = openSilentClient(a.st.port(), OnAir::target(stuck), 2048);
  ASSERT_TRUE(eventually([&] { return a.srv().relay.activeListeners() == 1; }));

  // Enough to fill the kernel's buffers: the stream's write waits on the client.
  for (int i = 1; i <= 40; ++i) ASSERT_EQ(a.post(chunkBytes(i, 64 * 1024)).status, 200);
  // The client never reads and never closes, yet its stream ends: the
  // listener no longer counts as streaming, so the janitor can sweep it.
  EXPECT_TRUE(eventually([&] { return a.streamsOf(stuck) == 0; }, 5s));
  ::close(fd);
}
