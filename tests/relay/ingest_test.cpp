// Going on and off air and the upload endpoint, through real HTTP.
#include <gtest/gtest.h>

#include "camera/camera.h"
#include "station/broadcast.h"
#include "relay_fixture.h"
#include "camera/cam_state.h"
#include "relay/audio_state.h"

using namespace tvltest;
using namespace std::chrono_literals;

namespace {

// Takes audioMu shared for the read, so a test must not hold that mutex when it calls this.
std::size_t ringSize(tvl::Server& s) {
  std::shared_lock lk(s.audio.audioMu);
  return s.audio.ring.size();
}

// Joins the chunks in ring order. Chunk borders vanish in the result, so ringSize has to tell one
// chunk from two.
std::string ringBytes(tvl::Server& s) {
  std::shared_lock lk(s.audio.audioMu);
  std::string out;
  for (const auto& c : s.audio.ring) out += *c;
  return out;
}

tvl::SysTime djSeen(tvl::Server& s) { return s.broadcastState.snapshot().seen; }

}  // namespace

TEST(RelayIngest, AnswersAndDropsWhatItMustNotTake) {
  OnAir a;
  // Up to generation 7, on air: six more switches after the first.
  for (int i = 0; i < 6; ++i) a.goLive(i % 2 == 1);
  // The loop goes off, on, off, on, off, on. Each call is a real change, so generation 1 becomes 7
  // and the last call leaves the station live.
  ASSERT_EQ(a.gen, 7);
  const std::string none, zeroSeven = "07", seven = "7", six = "6", bad = "bogus-token";

  struct Case {
    const char* what;
    const std::string* gen;
    const std::string* token;
    std::string body;
    int status;
    bool taken;
  };
  const Case cases[] = {
      {"no gen header", &none, nullptr, "abc", 200, false},
      {"gen 07 is not 7", &zeroSeven, nullptr, "abc", 200, false},
      {"stale gen", &six, nullptr, "abc", 200, false},
      {"empty body", &seven, nullptr, "", 200, false},
      {"unknown token", &seven, &bad, "abc", 401, false},
      {"current gen", &seven, nullptr, "xyz", 200, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Counted afresh for each row, so the check below sees only what this upload added.
    std::size_t before = ringSize(a.srv());
    Reply r = a.post(c.body, c.gen, c.token);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.headers["Content-Type"], "application/json; charset=utf-8");
    EXPECT_EQ(r.headers["Cache-Control"], "no-store");
    // A dropped upload gets the same answer as a taken one; only the ring shows the difference.
    if (c.status == 200) EXPECT_EQ(r.body, "{\"gen\":7,\"live\":true,\"ok\":true}\n");
    else EXPECT_EQ(r.body, "{\"code\":\"session\",\"error\":\"Your session has expired.\",\"ok\":false}\n");
    EXPECT_EQ(ringSize(a.srv()), before + (c.taken ? 1 : 0));
  }
  // Only the accepted row sends "xyz", so an "abc" here would mean a row was wrongly taken.
  EXPECT_EQ(ringBytes(a.srv()), "xyz");
}

TEST(RelayIngest, OffAirRefreshesTheConsoleButTakesNothing) {
  OnAir a;
  a.goLive(false);
  ASSERT_EQ(a.gen, 2);
  // Opens a gap between the last sighting and now; without it neither djSeen check could tell a
  // refresh from none.
  a.st.clock().advance(30s);
  std::string bad = "nope";
  Reply refused = a.post("abc", nullptr, &bad);
  EXPECT_EQ(refused.status, 401);
  EXPECT_LT(djSeen(a.srv()), a.st.clock().now());  // an unknown token is no sign of life

  Reply r = a.post("abc");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.json()["live"], false);
  EXPECT_EQ(r.json()["gen"], 2);
  EXPECT_EQ(ringSize(a.srv()), 0u);
  EXPECT_EQ(djSeen(a.srv()), a.st.clock().now());
}

TEST(RelayIngest, CutsLongUploadsAndKeepsTheLastTwelve) {
  OnAir a;
  std::string big(1'500'000, 'x');
  // Digits at every 997th byte (offset 997 gets '7', 1994 gets '4') make a shifted or reordered
  // body show, which a plain run of 'x' would hide.
  for (std::size_t i = 0; i < big.size(); i += 997) big[i] = char('0' + i % 10);
  ASSERT_EQ(a.post(big).status, 200);
  // The upload still answers 200, but its last 451,424 bytes are gone.
  EXPECT_EQ(ringBytes(a.srv()), big.substr(0, 1'048'576));

  std::string last12;
  // With the big upload, 14 chunks go in. The big one and chunk 1 fall out, leaving 2 to 13.
  for (int i = 1; i <= 13; ++i) {
    ASSERT_EQ(a.post(chunkBytes(i, 100 + i)).status, 200);
    if (i >= 2) last12 += chunkBytes(i, 100 + i);
  }
  EXPECT_EQ(ringBytes(a.srv()), last12);
}

TEST(RelayLive, SwitchesSessionGenerationCameraAndRing) {
  OnAir a;  // live, generation 1
  tvl::Server& s = a.srv();
  Reply noToken = a.st.api("live", {{"live", true}});
  EXPECT_EQ(noToken.status, 401);
  EXPECT_EQ(noToken.json()["code"], "session");

  std::string session1 = a.st.api("status").json()["session"];
  a.post("first");
  // The ring must hold something first, or finding it empty at the end would prove nothing.
  ASSERT_EQ(ringSize(s), 1u);

  struct Step {
    nlohmann::json body;
    bool live;
    int gen;
    bool newSession;
  };
  // Order matters: each step starts from the state the previous one left.
  const Step steps[] = {
      {{{"live", true}}, true, 1, false},      // repeating changes nothing
      {{{"live", "yes"}}, false, 2, false},    // not a boolean: off air
      {{{"live", false}}, false, 2, false},    // repeating changes nothing
      {nlohmann::json::object(), false, 2, false},
      {{{"live", true}}, true, 3, true},
  };
  std::string session = session1;
  for (const auto& step : steps) {
    SCOPED_TRACE(step.body.dump());
    {
      // Switched on before every step, so the camera check shows whether this step turned it off.
      // The block frees the mutex before the request, whose handler may need it.
      std::lock_guard lk(s.cam.mu);
      s.cam.on = true;
    }
    a.st.clock().advance(1s);
    bool wasLive = a.st.api("status").json()["live"];
    Reply r = a.st.api("live", step.body, a.token);
    ASSERT_EQ(r.status, 200);
    nlohmann::json j = r.json();
    EXPECT_EQ(j["live"], step.live);
    EXPECT_EQ(j["gen"], step.gen);
    EXPECT_EQ(j["ok"], true);
    EXPECT_TRUE(j.contains("station") && j.contains("listeners"));
    // Compared with the previous step's session, not the first one.
    EXPECT_EQ(j["session"] != session, step.newSession);
    EXPECT_EQ(j["session"].get<std::string>().size(), 8u);
    session = j["session"];
    EXPECT_EQ(djSeen(s), a.st.clock().now());
    // True only for the "yes" step; the later off-air steps find the station already off and leave
    // the camera on.
    bool endedNow = wasLive && !step.live;
    EXPECT_EQ(tvl::camIsOn(s), !endedNow);
  }
  EXPECT_EQ(ringSize(s), 0u);  // each switch started an empty ring
}

TEST(RelayLive, AutomaticEndKeepsRingAndGeneration) {
  OnAir a;
  tvl::Server& s = a.srv();
  a.post("kept");
  {
    std::lock_guard lk(s.cam.mu);
    s.cam.on = true;
  }
  {
    // Ends the show in the state directly, not through the API, whose switch would raise the
    // generation and empty the ring. The mutex is released before goOffAir runs.
    std::lock_guard lk(s.mu);
    s.broadcastState.setLive(false);
  }
  tvl::goOffAir(s);
  EXPECT_FALSE(tvl::camIsOn(s));
  EXPECT_EQ(ringBytes(s), "kept");
  EXPECT_EQ(s.relay.currentGen(), 1);
  EXPECT_EQ(a.st.api("status").json()["live"], false);
}
