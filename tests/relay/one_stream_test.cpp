// One listener id, one audio stream: a newer "/canli.mp3" of the same
// listener ends the older one, over plain HTTP/1.1 and over HTTP/2, and the
// older one's end leaves the newer one playing.
#include <gtest/gtest.h>

#include "relay/relay.h"
#include "relay_fixture.h"
#include "support/h2_client.h"

using namespace tvltest;
using namespace std::chrono_literals;

namespace {

// Posts a chunk and checks that s gets it.
bool gets(OnAir& a, Stream& s, int i) {
  std::string chunk = chunkBytes(i);
  if (a.post(chunk).status != 200) return false;
  auto until = std::chrono::steady_clock::now() + 3s;
  while (s.body().find(chunk) == std::string::npos && !s.ended() && std::chrono::steady_clock::now() < until)
    s.readAtLeast(s.body().size() + 1, 50ms);
  return s.body().find(chunk) != std::string::npos;
}

}  // namespace

TEST(RelayOneStream, NewerStreamOfTheListenerEndsTheOlder) {
  OnAir a;
  // Another listener plays beside it all.
  Cred other = a.addListener();
  Stream neighbour(a.st.port(), OnAir::target(other));
  ASSERT_EQ(neighbour.status(), 200);

  Cred who = a.addListener();
  Stream first(a.st.port(), OnAir::target(who));
  ASSERT_EQ(first.status(), 200);
  Stream second(a.st.port(), OnAir::target(who));
  ASSERT_EQ(second.status(), 200);
  EXPECT_TRUE(first.waitEnd(5s));
  // The older stream's clean-up has run; the newer one plays on.
  EXPECT_TRUE(eventually([&] { return a.streamsOf(who) == 1; }));
  EXPECT_TRUE(gets(a, second, 1));
  EXPECT_FALSE(second.ended());
  EXPECT_TRUE(gets(a, neighbour, 2));

  // However many are opened, only the newest stays.
  std::vector<std::unique_ptr<Stream>> more;
  for (int i = 0; i < 5; ++i) {
    more.push_back(std::make_unique<Stream>(a.st.port(), OnAir::target(who)));
    ASSERT_EQ(more.back()->status(), 200);
  }
  EXPECT_TRUE(second.waitEnd(5s));
  for (int i = 0; i < 4; ++i) EXPECT_TRUE(more[std::size_t(i)]->waitEnd(5s)) << i;
  EXPECT_TRUE(eventually([&] { return a.streamsOf(who) == 1; }));
  EXPECT_TRUE(gets(a, *more.back(), 3));
  EXPECT_EQ(a.srv().relay.activeListeners(), 2);

  // A kick ends the one that is left.
  a.kick(who);
  EXPECT_TRUE(more.back()->waitEnd(5s));
  EXPECT_TRUE(gets(a, neighbour, 4));
}

TEST(RelayOneStream, OverHttp2TooOnOneConnection) {
  TestStation st({.tls = true});
  std::string tok = st.call("setup", {{"password", "correct horse"}})["token"];
  st.call("live", {{"live", true}}, tok);
  auto j = st.call("join", {{"name", "Ann"}});
  std::string target = "/canli.mp3?id=" + j["id"].get<std::string>() + "&key=" + j["key"].get<std::string>();

  H2Client client(st.port());
  int older = client.get(target);
  ASSERT_TRUE(client.pumpUntil([&] { return client.streams()[older].status == 200; }, 5s));
  int newer = client.get(target);
  EXPECT_TRUE(client.pumpUntil([&] { return client.streams()[older].closed; }, 5s));
  st.server().relay.ingest(tvl::makeBytes("after"));
  EXPECT_TRUE(client.pumpUntil([&] { return client.streams()[newer].body == "after"; }, 5s));
  EXPECT_FALSE(client.streams()[newer].closed);
  EXPECT_EQ(st.call("status")["listeners"], 1);
}
