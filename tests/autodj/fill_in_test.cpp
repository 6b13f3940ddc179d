// AutoDJ against dead air: it fills in while a live console is silent and
// gives the air back at the console's next upload, it takes over at once
// when a broadcast ends, and the silence at the ends of tracks never goes
// on the air.
#include <gtest/gtest.h>

#include "autodj/adj_state.h"
#include "autodj/adj_support.h"
#include "relay/audio_state.h"
#include "relay/relay.h"
#include "station/janitor.h"
#include "support/pcm.h"

namespace tvltest {
namespace {

using namespace std::chrono_literals;

struct FillIn : ::testing::Test {
  static TestStationOptions options(std::chrono::milliseconds idle) {
    TestStationOptions o;
    o.timing.adjIdle = idle;
    return o;
  }
  explicit FillIn(std::chrono::milliseconds idle = 50ms) : st(options(idle)) {}
  TestStation st;
  std::string token = st.setUp();
  tvl::Server& srv() { return st.server(); }
  std::string nowID() { return adjNowID(srv()); }
  std::size_t pos() { return adjPos(srv()); }
  nlohmann::json status() { return st.api("status").json(); }

  // The console's audio, eleven frames to an upload as its encoder sends
  // them, here at 48 kHz: another format than the track's, so the hand-overs
  // also show the safety net (the ring emptied, the players restarted).
  std::string consoleAudio = lameTrack(8.0, 48000, 2, 128, 1000);
  std::vector<tvl::mp3Frame> consoleFrames = tvl::mp3Frames(consoleAudio);
  std::size_t sent = 0;
  std::string gen;
  std::string upload() {
    std::string chunk = frameBytes(consoleAudio, consoleFrames, sent, sent + 11);
    sent += 11;
    Reply r = request(st.port(), "POST", "/api/ingest", chunk, {{"X-TVL-Token", token}, {"X-TVL-Gen", gen}});
    EXPECT_EQ(r.json()["gen"].dump(), gen);
    return chunk;
  }
  void goLive() { gen = st.api("live", {{"live", true}}, token).json()["gen"].dump(); }
};

TEST_F(FillIn, ASilentConsoleGetsAutoDjUntilItsSoundReturns) {
  // AutoDJ is switched off: between broadcasts it stays quiet, but a fill-in
  // beats dead air.
  const std::string track = lameTrack(6.0, 44100, 2, 128);
  auto frames = tvl::mp3Frames(track);
  std::string id = uploadNamed(st, token, track, "Standby");
  AdjListener l = addListener(st);
  Stream s(st.port(), l.target());
  goLive();
  std::string live = upload();
  live += upload();
  s.readAtLeast(live.size(), 1000ms);
  ASSERT_TRUE(s.body() == live) << s.body().size() << " bytes, not the console's " << live.size();

  // Just under the rule nothing happens; the loop is looking all the while.
  st.clock().advance(3900ms);
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(nowID(), "");
  EXPECT_TRUE(s.readAtLeast(1 << 30, 10ms) == live);

  drainKinds(*l.events);
  st.clock().advance(200ms);
  ASSERT_TRUE(waitFor([&] { return nowID() == id; }, 2000ms));
  nlohmann::json st1 = status();
  EXPECT_EQ(st1["live"], true);
  EXPECT_EQ(st1["adj"], nullptr);
  EXPECT_EQ(st1["fill"], nlohmann::json({{"id", id}, {"n", "Standby"}}));
  // AutoDJ's track from its start, after the console's audio; its format
  // differs, so the pages restart their players.
  std::string first = frameBytes(track, frames, 0, 30);
  s.readAtLeast(live.size() + first.size(), 2000ms);
  EXPECT_TRUE(s.body().substr(live.size(), first.size()) == first) << "not the track's first frames";
  ASSERT_TRUE(waitFor([&] { return !drainKinds(*l.events).empty(); }, 1000ms));

  // The console's next upload takes the air back before AutoDJ's next chunk.
  std::size_t before = s.readAtLeast(1 << 30, 10ms).size();
  std::string back = upload();
  auto t0 = std::chrono::steady_clock::now();
  ASSERT_TRUE(waitFor([&] { return nowID().empty(); }, 1000ms));
  std::printf("fill-in stopped %.0f ms after the console's upload\n",
              std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
  std::size_t stoppedAt = pos();
  EXPECT_EQ(status()["fill"], nullptr);
  std::string more = upload();
  s.readAtLeast(before + back.size() + more.size(), 1000ms);
  std::string after = s.body().substr(before);
  ASSERT_NE(after.find(back + more), std::string::npos);
  // At most the chunk under way went out after the console's upload.
  EXPECT_LE(after.size() - back.size() - more.size(), frameBytes(track, frames, 0, 10).size() + 16);
  std::this_thread::sleep_for(400ms);
  EXPECT_EQ(pos(), stoppedAt);
  EXPECT_EQ(status()["live"], true);
}

TEST_F(FillIn, HandOversInOneFormatRestartNoPlayerEvenAfterBytesThatLookLikeAnotherFormat) {
  // The console in the track's own format.
  consoleAudio = lameTrack(8.0, 44100, 2, 128, 1000);
  consoleFrames = tvl::mp3Frames(consoleAudio);
  std::string id = uploadNamed(st, token, lameTrack(6.0, 44100, 2, 128), "Standby");
  AdjListener l = addListener(st);
  Stream s(st.port(), l.target());
  goLive();
  upload();
  drainKinds(*l.events);
  st.clock().advance(4100ms);
  ASSERT_TRUE(waitFor([&] { return nowID() == id; }, 2000ms));
  // Its upload begins with bytes that read as a 22.05 kHz mono header
  // (a stray piece, or sync bits inside audio data); the whole frames that
  // follow are what counts.
  std::string chunk = std::string("\xFF\xF3\x50\xC4", 4) + frameBytes(consoleAudio, consoleFrames, sent, sent + 11);
  sent += 11;
  ASSERT_EQ(request(st.port(), "POST", "/api/ingest", chunk, {{"X-TVL-Token", token}, {"X-TVL-Gen", gen}}).status, 200);
  ASSERT_TRUE(waitFor([&] { return nowID().empty(); }, 1000ms));
  upload();
  std::this_thread::sleep_for(200ms);
  for (const std::string& k : drainKinds(*l.events)) EXPECT_NE(k, "restart");
}

TEST_F(FillIn, AConsoleThatSaysItHoldsItsUploadsGetsAutoDjAtOnce) {
  std::string id = uploadNamed(st, token, lameTrack(6.0, 44100, 2, 128), "Standby");
  goLive();
  upload();
  // The console's programme went silent with nothing to play: an empty
  // upload says so. No clock moves: the station does not wait its 4 s.
  Reply r = request(st.port(), "POST", "/api/ingest", "", {{"X-TVL-Token", token}, {"X-TVL-Gen", gen}, {"X-TVL-Hold", "1"}});
  ASSERT_EQ(r.status, 200);
  ASSERT_TRUE(waitFor([&] { return nowID() == id; }, 2000ms));
  EXPECT_EQ(status()["fill"], nlohmann::json({{"id", id}, {"n", "Standby"}}));
  // Its sound back: the air is the console's again, and the next silence
  // counts from there (the hold is over).
  upload();
  ASSERT_TRUE(waitFor([&] { return nowID().empty(); }, 1000ms));
  st.clock().advance(3900ms);
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(nowID(), "");
  // A hold notice of an older generation or off the air changes nothing.
  ASSERT_EQ(request(st.port(), "POST", "/api/ingest", "", {{"X-TVL-Token", token}, {"X-TVL-Gen", "0"}, {"X-TVL-Hold", "1"}}).status, 200);
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(nowID(), "");
}

TEST_F(FillIn, ABroadcastEndedWhileAutoDjFillsInGoesOnWithoutABreak) {
  const std::string track = lameTrack(6.0, 44100, 2, 128);
  std::string id = uploadNamed(st, token, track, "Standby");
  ASSERT_EQ(st.api("adj", {{"on", true}}, token).status, 200);
  ASSERT_TRUE(waitFor([&] { return nowID() == id; }, 2000ms));
  AdjListener l = addListener(st);
  Stream s(st.port(), l.target());
  goLive();
  ASSERT_TRUE(waitFor([&] { return nowID().empty(); }, 1000ms));
  st.clock().advance(4100ms);
  ASSERT_TRUE(waitFor([&] { return status()["fill"] != nullptr; }, 2000ms));
  std::size_t p = pos();

  // The console is gone: after 40 s the janitor ends the broadcast. AutoDJ
  // plays on in the same stream as itself, with no restart.
  drainKinds(*l.events);
  st.clock().advance(40s);
  tvl::janitorSweep(srv());
  nlohmann::json now = status();
  EXPECT_EQ(now["live"], false);
  EXPECT_EQ(now["fill"], nullptr);
  EXPECT_EQ(now["adj"], nlohmann::json({{"id", id}, {"n", "Standby"}}));
  ASSERT_TRUE(waitFor([&] { return pos() > p + 10; }, 2000ms));
  EXPECT_EQ(nowID(), id);
  for (const std::string& k : drainKinds(*l.events)) EXPECT_NE(k, "restart");
  EXPECT_FALSE(s.ended());
}

// The loop's own look is a minute away: only a wake-up can start it.
struct FillInWake : FillIn {
  FillInWake() : FillIn(60s) {}
};

TEST_F(FillInWake, AutoDjTakesOverAtOnceWhenABroadcastEnds) {
  const std::string track = lameTrack(6.0, 44100, 2, 128);
  auto frames = tvl::mp3Frames(track);
  std::string id = uploadNamed(st, token, track, "After the show");
  ASSERT_EQ(st.api("adj", {{"on", true}}, token).status, 200);
  ASSERT_TRUE(waitFor([&] { return nowID() == id; }, 2000ms));
  goLive();
  ASSERT_TRUE(waitFor([&] { return nowID().empty(); }, 1000ms));
  AdjListener l = addListener(st);
  Stream s(st.port(), l.target());
  std::string live = upload();
  s.readAtLeast(live.size(), 1000ms);
  std::size_t p = pos();

  ASSERT_EQ(st.api("live", {{"live", false}}, token).json()["live"], false);
  auto t0 = std::chrono::steady_clock::now();
  std::string resumed = frameBytes(track, frames, p, p + 1);
  while (s.body().find(resumed, live.size()) == std::string::npos &&
         std::chrono::steady_clock::now() - t0 < 5s)
    s.readAtLeast(s.body().size() + 1, 20ms);
  double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
  std::printf("AutoDJ on the stream %.0f ms after the broadcast ended\n", ms);
  EXPECT_LT(ms, 500);
  // The pages are told that AutoDJ follows, before its status names the track.
  std::vector<nlohmann::json> ends;
  for (const nlohmann::json& e : drainEvents(*l.events))
    if (e.value("t", "") == "end") ends.push_back(e);
  EXPECT_EQ(ends, std::vector<nlohmann::json>{nlohmann::json({{"t", "end"}, {"adj", true}})});
}

// Tracks that begin with 3 s and end with 8 s of silence, played one after
// the other: what a listener hears never stays quiet for more than half a
// second, and each track is heard.
TEST(AdjSilence, NoDeadAirBetweenTracksThatEndInSilence) {
  TestStation st;
  std::string token = st.setUp();
  const std::vector<double> tones = {440, 660, 880};
  for (double hz : tones) uploadNamed(st, token, paddedTrack(3, 1.5, 8, int(hz)), "t" + std::to_string(int(hz)));
  // Measured at upload and stored with the track.
  nlohmann::json saved = nlohmann::json::parse(readFile(st.dataDir() + "/autodj.json"));
  EXPECT_NEAR(saved["tracks"][0]["s"].get<double>(), 3.0, 0.1);
  EXPECT_NEAR(saved["tracks"][0]["e"].get<double>(), 4.5, 0.1);

  AdjListener l = addListener(st);
  Stream s(st.port(), l.target());
  ASSERT_EQ(st.api("adj", {{"on", true}}, token).status, 200);
  // Three tracks and the start of the first again: three changes.
  s.readAtLeast(1 << 30, 5800ms);
  std::vector<float> heard = decodeMp3(s.body());
  double quiet = longestQuiet(windowLevels(heard));
  std::printf("longest quiet stretch %.2f s in %.1f s heard\n", quiet, double(heard.size()) / kPcmRate);
  EXPECT_LE(quiet, 0.5);
  for (double hz : tones) EXPECT_GT(secondsOfTone(heard, hz, tones), 1.0) << hz << " Hz";
}

TEST(AdjSilence, TracksStoredBeforeAreMeasuredAfterStartUp) {
  std::string dir = makeTempDir();
  std::filesystem::create_directories(dir + "/music");
  writeFile(dir + "/music/old.mp3", paddedTrack(2, 1, 3, 440));
  writeFile(dir + "/autodj.json",
            R"({"on": false, "tracks": [{"id": "old", "f": "old.mp3", "n": "Old", "d": 6.0}], "cur": ""})");
  TestStationOptions o;
  o.dataDir = dir;
  TestStation st(o);
  ASSERT_TRUE(waitFor(
      [&] {
        std::lock_guard lk(st.server().autodj.state().mu);
        return st.server().autodj.state().Tracks[0].Sound.has_value();
      },
      10s));
  nlohmann::json saved = nlohmann::json::parse(readFile(dir + "/autodj.json"));
  EXPECT_NEAR(saved["tracks"][0]["s"].get<double>(), 2.0, 0.1);
  EXPECT_NEAR(saved["tracks"][0]["e"].get<double>(), 3.0, 0.1);
  EXPECT_EQ(saved["tracks"][0]["n"], "Old");
  // Its content is known too: the same file sent again is not stored twice.
  ASSERT_TRUE(waitFor(
      [&] {
        std::lock_guard lk(st.server().autodj.state().mu);
        return !st.server().autodj.state().Tracks[0].Hash.empty();
      },
      10s));
  std::string token = st.setUp();
  Reply again = upload(st, token, readFile(dir + "/music/old.mp3"), nullptr);
  ASSERT_EQ(again.status, 200) << again.body;
  EXPECT_EQ(again.json()["dup"]["id"], "old");
  EXPECT_EQ(again.json()["tracks"].size(), 1u);
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace tvltest
