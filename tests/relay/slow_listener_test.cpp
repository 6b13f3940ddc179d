// A listener that takes the stream as it comes, however long it listens, is
// never cut by the deadlines that end ordinary replies.
#include <gtest/gtest.h>

#include <thread>

#include "relay_fixture.h"

using namespace tvltest;
using namespace std::chrono_literals;

TEST(RelayStream, ASlowListenerThatKeepsUpIsNotCut) {
  TestStationOptions o;
  // An ordinary reply would have to be written within about 50 ms.
  o.timing.writeGrace = 50ms;
  o.timing.writeMinRate = 10'000'000;
  OnAir a(o);
  Cred l = a.addListener();
  Stream s(a.st.port(), OnAir::target(l));
  ASSERT_EQ(s.status(), 200);
  std::size_t expected = s.body().size();
  for (int i = 1; i <= 20; ++i) {
    std::string c = chunkBytes(i, 2000);
    ASSERT_EQ(a.post(c).status, 200);
    expected += c.size();
    s.readAtLeast(expected, 5s);
    ASSERT_GE(s.body().size(), expected) << "chunk " << i;
    std::this_thread::sleep_for(60ms);  // a listener at its own pace: the stream lasts many graces
  }
  EXPECT_FALSE(s.ended());
}
