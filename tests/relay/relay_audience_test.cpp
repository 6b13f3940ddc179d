// The relay with the real listener register: listeners who joined through
// "join", the broadcaster's "kick", a listener's "leave", and the "end"
// event when the broadcast stops.
#include <gtest/gtest.h>

#include "audience/audience_support.h"
#include "relay_fixture.h"

using namespace tvltest;

TEST(RelayAudience, EndEventKickAndLeave) {
  OnAir a;
  Joined kicked = join(a.st, "Ayla"), leaving = join(a.st, "Bora");
  ASSERT_EQ(kicked.status, 200);
  ASSERT_EQ(leaving.status, 200);
  EventStream events(a.st, cred(kicked));
  ASSERT_EQ(events.status(), 200);
  Stream sk(a.st.port(), "/canli.mp3?" + cred(kicked));
  Stream sl(a.st.port(), "/canli.mp3?" + cred(leaving));
  ASSERT_EQ(sk.status(), 200);
  ASSERT_EQ(sl.status(), 200);
  EXPECT_EQ(a.st.api("status").json()["listeners"], 2);

  // Off air: the pages hear "end", the streams stay open for what comes next.
  a.goLive(false);
  EXPECT_FALSE(events.nextOf("end").is_null());
  tvl::ingest(a.srv(), tvl::makeBytes("autodj"));
  EXPECT_EQ(sk.readAtLeast(6, 3s), "autodj");
  EXPECT_EQ(sl.readAtLeast(6, 3s), "autodj");

  ASSERT_EQ(a.st.api("kick", {{"id", kicked.id()}}, a.token).status, 200);
  EXPECT_TRUE(sk.waitEnd(3s));
  EXPECT_EQ(a.st.get("/canli.mp3?" + cred(kicked)).status, 403);

  ASSERT_EQ(a.st.api("leave", {{"id", leaving.id()}, {"key", leaving.key()}}).status, 200);
  EXPECT_TRUE(sl.waitEnd(3s));
  EXPECT_EQ(a.st.get("/canli.mp3?" + cred(leaving)).status, 410);
  EXPECT_TRUE(eventually([&] { return a.st.api("status").json()["listeners"] == 0; }));
  EXPECT_TRUE(eventually([&] { return withListener(a.st, kicked.id(), [](auto& l) { return l.streams; }) == 0; }));
}
