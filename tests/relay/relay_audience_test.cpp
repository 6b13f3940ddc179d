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
  // A stream counts once its sender takes it, just after the headers.
  EXPECT_TRUE(eventually([&] { return a.st.api("status").json()["listeners"] == 2; }));

  // Off air: the pages hear "end", the streams stay open for what comes next.
  a.goLive(false);
  EXPECT_FALSE(events.nextOf("end").is_null());
  a.srv().relay.ingest(tvl::makeBytes("autodj"));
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

// A stream's slot in its sender is reused once the stream ends, and a new
// listener may be given the memory of one who left: each new owner gets its
// own credential and stream, and the stop signal of a stream that ended
// never reaches the stream that took its place.
TEST(RelayAudience, ReusedRecordsServeOnlyTheirNewOwners) {
  OnAir a;
  int n = 0;
  auto post = [&] {
    std::string c = "chunk " + std::to_string(++n) + ";";
    EXPECT_EQ(a.post(c).status, 200);
    return c;
  };
  // The stream's body ends with c (after the ring and earlier chunks).
  auto gets = [](Stream& s, const std::string& c) {
    auto until = std::chrono::steady_clock::now() + 3s;
    while (std::chrono::steady_clock::now() < until && !s.ended()) {
      const std::string& b = s.readAtLeast(s.body().size() + 1, 100ms);
      if (b.size() >= c.size() && b.compare(b.size() - c.size(), c.size(), c) == 0) return true;
    }
    return false;
  };

  // Listeners who leave, each followed by one who joins.
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    Joined gone = join(a.st, "Gone");
    Stream sg(a.st.port(), "/canli.mp3?" + cred(gone));
    ASSERT_EQ(sg.status(), 200);
    ASSERT_EQ(a.st.api("leave", {{"id", gone.id()}, {"key", gone.key()}}).status, 200);
    EXPECT_TRUE(sg.waitEnd(3s));
    Joined next = join(a.st, "Next");
    ASSERT_NE(next.id(), gone.id());
    ASSERT_NE(next.key(), gone.key());
    EXPECT_EQ(a.st.get("/canli.mp3?" + cred(gone)).status, 410);
    EXPECT_EQ(a.st.get("/canli.mp3?id=" + next.id() + "&key=" + gone.key()).status, 410);
    Stream sn(a.st.port(), "/canli.mp3?" + cred(next));
    ASSERT_EQ(sn.status(), 200);
    EXPECT_TRUE(gets(sn, post()));
    EXPECT_EQ(withListener(a.st, next.id(), [](auto& l) { return l.streams; }), 1);
    EXPECT_TRUE(eventually([&] { return a.st.api("status").json()["listeners"] == 1; }));
    ASSERT_EQ(a.st.api("leave", {{"id", next.id()}, {"key", next.key()}}).status, 200);
    EXPECT_TRUE(sn.waitEnd(3s));
  }

  // A stream whose client went away leaves its listener's stop signal in
  // the register; kicking that listener later must not end the stream
  // that took the freed slot.
  Joined left = join(a.st, "Left"), stays = join(a.st, "Stays"), twice = join(a.st, "Twice");
  {
    Stream sl(a.st.port(), "/canli.mp3?" + cred(left));
    ASSERT_EQ(sl.status(), 200);
    sl.close();
  }
  EXPECT_TRUE(eventually([&] { return withListener(a.st, left.id(), [](auto& l) { return l.streams; }) == 0; }));
  Stream ss(a.st.port(), "/canli.mp3?" + cred(stays));
  Stream st1(a.st.port(), "/canli.mp3?" + cred(twice));
  ASSERT_EQ(ss.status(), 200);
  ASSERT_EQ(st1.status(), 200);
  ASSERT_EQ(a.st.api("kick", {{"id", left.id()}}, a.token).status, 200);
  EXPECT_TRUE(gets(ss, post()));

  // A second stream of one listener ends its first; the first one's end
  // leaves the second playing, and a kick ends it, and only it.
  Stream st2(a.st.port(), "/canli.mp3?" + cred(twice));
  ASSERT_EQ(st2.status(), 200);
  EXPECT_TRUE(st1.waitEnd(3s));
  EXPECT_TRUE(eventually([&] { return withListener(a.st, twice.id(), [](auto& l) { return l.streams; }) == 1; }));
  EXPECT_TRUE(gets(st2, post()));
  ASSERT_EQ(a.st.api("kick", {{"id", twice.id()}}, a.token).status, 200);
  EXPECT_TRUE(st2.waitEnd(3s));
  EXPECT_TRUE(gets(ss, post()));
  EXPECT_FALSE(ss.ended());
  EXPECT_TRUE(eventually([&] { return a.st.api("status").json()["listeners"] == 1; }));
}
