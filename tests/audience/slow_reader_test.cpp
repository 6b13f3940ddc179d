// An event stream read as it comes stays open however long it lasts: the
// deadlines that end ordinary replies do not apply to it.
#include <gtest/gtest.h>

#include "audience_support.h"

using namespace tvltest;

TEST(AudienceEvents, AStreamReadAsItComesOutlivesTheReplyDeadline) {
  TestStationOptions o;
  o.timing.sseKeepAlive = 50ms;
  // An ordinary reply would have to be written within about 50 ms.
  o.timing.writeGrace = 50ms;
  o.timing.writeMinRate = 10'000'000;
  TestStation st(o);
  st.setUp();
  Joined j = join(st, "Ann");
  EventStream ev(st, cred(j));
  ASSERT_EQ(ev.next()["t"], "hello");
  for (int i = 0; i < 20; ++i) ASSERT_TRUE(ev.waitKeepAlive(3000ms)) << "keep-alive " << i;
  EXPECT_FALSE(ev.ended());
}
