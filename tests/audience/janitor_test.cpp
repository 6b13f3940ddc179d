/*
 * Checks what one janitor pass removes or ends after a period of silence: listeners, abandoned
 * poll queues, tokens and a live broadcast. Each test moves the station's clock and runs the pass
 * itself, first at the exact limit, where all must still stand, and then one millisecond later.
 * Successive advances add up, so the order of the sweeps matters.
 */
#include <gtest/gtest.h>

#include <thread>

#include "station/janitor.h"
#include "camera/camera.h"
#include "audience_support.h"
#include "relay/audio_state.h"

using namespace tvltest;
using std::chrono::milliseconds;
using std::chrono::seconds;

namespace {

bool isLive(TestStation& st) { return st.server().broadcastState.isLive(); }

void sweepAfter(TestStation& st, std::chrono::system_clock::duration d) {
  st.clock().advance(d);
  tvl::janitorSweep(st.server());
}

}  // namespace

TEST(AudienceJanitor, SilentListenersGoAfterMoreThan45Seconds) {
  TestStation st;
  st.setUp();
  // What keeps each listener: nothing, an audio stream, or an event queue.
  Joined bare = join(st, "Bare"), audio = join(st, "Audio");
  // Setting the count by hand stands in for an open audio stream, so no real connection is needed.
  withListener(st, audio.id(), [](tvl::Listener& l) { l.streams = 1; });
  Joined events = join(st, "Events2");
  EventStream ev2(st, cred(events));
  ASSERT_EQ(ev2.next()["t"], "hello");

  sweepAfter(st, seconds(45));
  EXPECT_TRUE(registered(st, bare.id())) << "exactly 45 s of silence is allowed";
  sweepAfter(st, milliseconds(1));
  EXPECT_FALSE(registered(st, bare.id()));
  EXPECT_TRUE(registered(st, audio.id()));
  EXPECT_TRUE(registered(st, events.id()));

  // Without its audio stream the long-silent listener goes at the next pass;
  // one whose event stream just closed stays 45 s from that moment.
  withListener(st, audio.id(), [](tvl::Listener& l) { l.streams = 0; });
  // This listener has been silent for over 45 s since it joined; only the stream count was holding
  // it.
  sweepAfter(st, milliseconds(1));
  EXPECT_FALSE(registered(st, audio.id()));
  ev2.close();
  // The station notices the closed connection a little later, in real time. The wait, at most
  // about two seconds, lets that happen before the clock moves on.
  for (int i = 0; i < 100 && withListener(st, events.id(), [](tvl::Listener& l) { return bool(l.events); }); ++i)
    std::this_thread::sleep_for(milliseconds(20));
  sweepAfter(st, seconds(45));
  EXPECT_TRUE(registered(st, events.id()));
  sweepAfter(st, milliseconds(1));
  EXPECT_FALSE(registered(st, events.id()));
}

TEST(AudienceJanitor, AbandonedPollQueueGoesAfterMoreThan75Seconds) {
  TestStation st;
  st.setUp();
  Joined j = join(st, "Polly");
  ASSERT_EQ(poll(st, j, true).status, 200);
  sweepAfter(st, seconds(75));
  // At 75 s the listener is well past the 45 s limit, but its poll queue still holds it.
  EXPECT_TRUE(withListener(st, j.id(), [](tvl::Listener& l) { return l.poll && l.events; }));
  sweepAfter(st, milliseconds(1));
  EXPECT_FALSE(registered(st, j.id())) << "queue dropped and listener removed in one pass";

  // A poller that comes back in time keeps everything.
  Joined k = join(st, "Kept");
  ASSERT_EQ(poll(st, k, true).status, 200);
  sweepAfter(st, seconds(70));
  ASSERT_EQ(poll(st, k, true).status, 200);
  // 140 s have passed since the first poll, so the queue survives only because the second poll
  // restarted the count.
  sweepAfter(st, seconds(70));
  EXPECT_TRUE(withListener(st, k.id(), [](tvl::Listener& l) { return l.poll && l.events; }));
}

TEST(AudienceJanitor, ExpiredTokensAreRemoved) {
  TestStation st;
  std::string tok = st.setUp();
  sweepAfter(st, std::chrono::hours(720));
  // The token still works at exactly 720 hours, and using it does not prolong it: one millisecond
  // later it is refused.
  EXPECT_EQ(st.api("dj", json::object(), tok).status, 200);
  sweepAfter(st, milliseconds(1));
  EXPECT_EQ(st.api("dj", json::object(), tok).json()["code"], "session");
}

TEST(AudienceJanitor, SilentConsoleEndsTheBroadcastAfterMoreThan40Seconds) {
  TestStation st;
  std::string tok = st.setUp();
  // Approval leaves Wes pending while Ann is approved by hand, so the two streams can show what
  // each kind of listener is told.
  settings(st, tok, {{"approval", true}});
  Joined waiting = join(st, "Wes");
  Joined j = join(st, "Ann");
  ASSERT_EQ(st.api("approve", {{"id", j.id()}}, tok).status, 200);
  EventStream ev(st, cred(j)), w(st, cred(waiting));
  ASSERT_EQ(ev.next()["t"], "hello");
  ASSERT_EQ(w.next()["t"], "hello");
  tvl::Server& s = st.server();
  ASSERT_EQ(st.api("live", {{"live", true}}, tok).status, 200);
  ASSERT_EQ(st.api("cam", {{"on", true}}, tok).status, 200);
  ASSERT_TRUE(s.camera.isOn());
  std::int64_t gen = s.audio.genID;

  // "dj" keeps it alive; silence of exactly 40 s is still allowed.
  sweepAfter(st, seconds(39));
  ASSERT_EQ(st.api("dj", json::object(), tok).status, 200);
  // The broadcast is now 79 s old, but only 40 s have passed since the last "dj" call, and that
  // call is what counts.
  sweepAfter(st, seconds(40));
  EXPECT_TRUE(isLive(st));
  sweepAfter(st, milliseconds(1));
  EXPECT_FALSE(isLive(st));
  EXPECT_EQ(s.audio.genID, gen) << "the janitor leaves the ring and the generation alone";
  EXPECT_FALSE(s.camera.isOn());

  json e = ev.nextOf("end");
  EXPECT_EQ(e, json({{"t", "end"}, {"adj", false}})) << "no AutoDJ to take the air";
  json st1 = ev.next();
  EXPECT_EQ(st1["t"], "status");
  EXPECT_EQ(st1["live"], false);
  // A pending listener sees the status changes but neither the camera nor the end.
  json last;
  // Reads until 500 ms pass without an event, so a late "cam" or "end" would still be caught.
  for (json e = w.next(500ms); !e.is_null(); e = w.next(500ms)) {
    EXPECT_EQ(e["t"], "status") << e;
    last = e;
  }
  // The default of true makes the check fail if the last status lacks "live".
  EXPECT_EQ(last.value("live", true), false);
}
