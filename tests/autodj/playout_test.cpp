// Playout end to end: real lame tracks uploaded over HTTP, played to a
// listener on "/canli.mp3" in real time, around live broadcasts, format
// changes and missing files.
#include <gtest/gtest.h>

#include <set>

#include "autodj/adj_store.h"
#include "autodj/adj_support.h"
#include "relay/relay.h"
#include "autodj/adj_state.h"
#include "relay/audio_state.h"

namespace tvltest {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

TestStationOptions quickLooks() {
  TestStationOptions o;
  o.timing.adjIdle = std::chrono::milliseconds(300);  // resumes sooner after a broadcast
  return o;
}

struct AdjPlayout : ::testing::Test {
  TestStation st{quickLooks()};
  std::string token = st.setUp();
  tvl::Server& srv() { return st.server(); }

  std::string nowID() { return adjNowID(srv()); }
  std::size_t pos() { return adjPos(srv()); }
  bool waitNow(const std::string& id, std::chrono::milliseconds limit) {
    return waitFor([&] { return nowID() == id; }, limit);
  }
  nlohmann::json statusAdj() { return st.api("status").json()["adj"]; }
  void on() { ASSERT_EQ(st.api("adj", {{"on", true}}, token).status, 200); }
};

double secondsOf(const std::vector<tvl::mp3Frame>& fs, std::size_t n) {
  double d = 0;
  for (std::size_t i = 0; i < n; ++i) d += fs[i].dur;
  return d;
}

// The number of whole frames from the start of the track that the bytes
// hold, or npos when they are not exactly such a prefix.
std::size_t framePrefix(const std::string& got, const std::string& data, const std::vector<tvl::mp3Frame>& fs) {
  std::string want;
  for (std::size_t i = 0; i < fs.size(); ++i) {
    if (want.size() == got.size()) return got == want ? i : std::string::npos;
    want.append(data, fs[i].off, fs[i].size);
  }
  return got == want ? fs.size() : std::string::npos;
}

TEST_F(AdjPlayout, PlaysWholeFramesInRealTimeAndMovesOnWithoutARestart) {
  const std::string a = lameTrack(2.5, 44100, 2, 128);
  const std::string b = lameTrack(1.5, 44100, 2, 128, 660);
  auto fa = tvl::mp3Frames(a), fb = tvl::mp3Frames(b);
  std::string ida = uploadNamed(st, token, a, "First");
  std::string idb = uploadNamed(st, token, b, "Second");
  AdjListener l = addListener(st);
  Stream s(st.port(), l.target());
  ASSERT_EQ(s.status(), 200);
  EXPECT_EQ(statusAdj(), nullptr);
  std::int64_t gen = srv().relay.currentGen();

  on();
  auto t0 = std::chrono::steady_clock::now();
  ASSERT_TRUE(waitNow(ida, 1s));
  EXPECT_EQ(statusAdj(), nlohmann::json({{"id", ida}, {"n", "First"}}));
  s.readAtLeast(a.size() * 10, 1500ms);  // reads for 1.5 s
  double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  std::string got = s.body();
  std::size_t n = framePrefix(got, a, fa);
  ASSERT_NE(n, std::string::npos) << "not whole frames of the track from its start";
  // Real time, one chunk (about a quarter second) ahead.
  EXPECT_GT(secondsOf(fa, n), elapsed - 0.15);
  EXPECT_LT(secondsOf(fa, n), elapsed + 0.45);

  // The second track follows at once, with no reset between same formats.
  ASSERT_TRUE(waitNow(idb, 2500ms));
  std::string whole = frameBytes(a, fa, 0, fa.size()) + frameBytes(b, fb, 0, 4);
  s.readAtLeast(whole.size(), 1000ms);
  EXPECT_EQ(s.body().substr(0, whole.size()), whole);
  EXPECT_EQ(srv().relay.currentGen(), gen);
  for (const std::string& k : drainKinds(*l.events)) EXPECT_NE(k, "restart");

  // What a listener received is MP3 that a decoder plays.
  std::string dir = makeTempDir();
  writeFile(dir + "/got.mp3", s.body());
  std::string cmd = "mpg123 -q -w " + dir + "/got.wav " + dir + "/got.mp3 2>/dev/null";
  EXPECT_EQ(std::system(cmd.c_str()), 0);
  EXPECT_GT(fs::file_size(dir + "/got.wav"), std::uintmax_t(44100 * 4 * 2.5));
  fs::remove_all(dir);
}

TEST_F(AdjPlayout, GoingLiveStopsAtOnceAndOffAirResumesAtTheSameFrame) {
  const std::string a = lameTrack(4.0, 44100, 2, 128);
  auto fa = tvl::mp3Frames(a);
  std::string ida = uploadNamed(st, token, a, "Long");
  AdjListener l = addListener(st);
  Stream s(st.port(), l.target());
  on();
  ASSERT_TRUE(waitNow(ida, 1s));
  s.readAtLeast(60000, 1000ms);

  ASSERT_EQ(st.api("live", {{"live", true}}, token).json()["live"], true);
  // The player stops before its next chunk and the loop falls silent.
  ASSERT_TRUE(waitFor([&] { return nowID().empty(); }, 600ms));
  EXPECT_EQ(statusAdj(), nullptr);
  std::size_t at = s.readAtLeast(1 << 30, 100ms).size();
  std::size_t p = pos();
  // Everything sent so far is exactly frames [0, pos): nothing more follows.
  EXPECT_EQ(framePrefix(s.body(), a, fa), p);
  EXPECT_GT(p, 20u);
  EXPECT_EQ(s.readAtLeast(1 << 30, 500ms).size(), at);
  EXPECT_EQ(pos(), p);

  drainKinds(*l.events);
  ASSERT_EQ(st.api("live", {{"live", false}}, token).json()["live"], false);
  ASSERT_TRUE(waitNow(ida, 1500ms));
  std::string rest = frameBytes(a, fa, p, p + 20);
  s.readAtLeast(at + rest.size(), 1500ms);
  EXPECT_EQ(s.body().substr(at, rest.size()), rest);
  EXPECT_FALSE(s.ended());
  for (const std::string& k : drainKinds(*l.events)) EXPECT_NE(k, "restart");
}

// Uploads in other formats were converted when they came in: the air keeps
// one format through every track, with no reset and no restart.
TEST_F(AdjPlayout, EveryTrackGoesOnAirInTheStationsFormat) {
  const std::vector<std::pair<std::string, std::string>> rows = {
      {"44.1 kHz stereo", lameTrack(1.2, 44100, 2, 128)},
      {"48 kHz stereo", lameTrack(1.2, 48000, 2, 128)},
      {"22.05 kHz mono", lameTrack(1.2, 22050, 1, 64)},
      {"44.1 kHz mono", lameTrack(1.2, 44100, 1, 64)},
  };
  std::vector<std::string> ids;
  for (const auto& [name, bytes] : rows) ids.push_back(uploadNamed(st, token, bytes, name));
  AdjListener l = addListener(st);
  Stream s(st.port(), l.target());
  std::int64_t gen0 = srv().relay.currentGen();
  on();
  for (std::size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(rows[i].first);
    ASSERT_TRUE(waitNow(ids[i], 2500ms));
  }
  ASSERT_TRUE(waitNow(ids[0], 2500ms));  // round again: the last track was heard whole
  for (const std::string& k : drainKinds(*l.events)) EXPECT_NE(k, "restart");
  EXPECT_EQ(srv().relay.currentGen(), gen0);
  std::vector<tvl::mp3Frame> fs = tvl::mp3Frames(s.readAtLeast(SIZE_MAX, 300ms));
  ASSERT_GT(fs.size(), 150u);  // four tracks of 1.2 s, 38 frames a second
  std::set<std::pair<int, int>> formats;
  for (const tvl::mp3Frame& f : fs) formats.insert({f.sr, f.ch});
  EXPECT_EQ(formats, (std::set<std::pair<int, int>>{{44100, 2}}));
}

// The safety net for a file that changed format behind the library's back:
// a track in another format still starts a new generation with a restart.
TEST_F(AdjPlayout, AFormatChangeStillResetsTheAudioAndSendsOneRestart) {
  std::string ida = uploadNamed(st, token, lameTrack(1.2, 44100, 2, 128), "A");
  std::string idb = uploadNamed(st, token, lameTrack(1.2, 44100, 2, 128, 550), "B");
  writeFile(st.dataDir() + "/music/" + tvl::adjFileName(idb), lameTrack(1.2, 48000, 2, 128));
  AdjListener l = addListener(st);
  Stream s(st.port(), l.target());
  std::int64_t gen0 = srv().relay.currentGen();
  on();
  ASSERT_TRUE(waitNow(ida, 2500ms));
  ASSERT_TRUE(waitNow(idb, 2500ms));
  int restarts = 0;
  for (const std::string& k : drainKinds(*l.events)) restarts += k == "restart";
  EXPECT_EQ(restarts, 1);
  EXPECT_EQ(srv().relay.currentGen(), gen0 + 1);
  std::this_thread::sleep_for(300ms);
  std::shared_lock lk(srv().audio.audioMu);
  ASSERT_FALSE(srv().audio.ring.empty());
  EXPECT_EQ(tvl::mp3Head(*srv().audio.ring.front()).sr, 48000);
}

TEST_F(AdjPlayout, AnUnplayableTrackIsSkippedAfterAPause) {
  const std::string x = lameTrack(1.2, 44100, 2, 128);
  std::string idx = uploadNamed(st, token, x, "Gone");
  std::string idy = uploadNamed(st, token, variant(x, 1), "Here");
  fs::remove(st.dataDir() + "/music/" + tvl::adjFileName(idx));
  AdjListener l = addListener(st);
  Stream s(st.port(), l.target());
  auto t0 = std::chrono::steady_clock::now();
  on();
  ASSERT_TRUE(waitFor([&] {
    std::lock_guard lk(srv().autodj.state().mu);
    return srv().autodj.state().CurID == idy;
  }, 500ms));
  EXPECT_EQ(statusAdj(), nullptr);
  s.readAtLeast(1, 2000ms);
  double firstByte = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  EXPECT_GT(firstByte, 0.9);
  EXPECT_LT(firstByte, 1.6);
  EXPECT_EQ(nowID(), idy);
  EXPECT_EQ(st.api("adjlist", {}, token).json()["tracks"][0]["id"], idx);  // kept
}

TEST(AdjPlayoutStart, SavedOnWithAnEmptyLibrarySendsNothing) {
  std::string dir = makeTempDir();
  writeFile(dir + "/autodj.json", "{\"on\": true, \"tracks\": null, \"cur\": \"zz\"}");
  {
    TestStationOptions o = quickLooks();
    o.dataDir = dir;
    TestStation st(o);
    std::this_thread::sleep_for(400ms);
    EXPECT_EQ(st.api("status").json()["adj"], nullptr);
    std::shared_lock lk(st.server().audio.audioMu);
    EXPECT_TRUE(st.server().audio.ring.empty());
  }
  fs::remove_all(dir);
}

// The idle loop sleeps until a change wakes it, not until its next look:
// with looks an hour apart, switching on still plays at once.
TEST(AdjPlayoutStart, AnIdleLoopIsWokenBySwitchingOnNotByItsNextLook) {
  TestStationOptions o;
  o.timing.adjIdle = std::chrono::hours(1);
  TestStation st(o);
  std::string token = st.setUp();
  std::string id = uploadNamed(st, token, lameTrack(1.0, 44100, 2, 128), "A");
  std::this_thread::sleep_for(300ms);  // the loop, finding the library off, goes idle
  ASSERT_EQ(st.api("adj", {{"on", true}}, token).status, 200);
  EXPECT_TRUE(waitFor([&] {
    std::lock_guard lk(st.server().autodj.state().mu);
    return st.server().autodj.state().nowID == id;
  }, 10s));
}

TEST(AdjPlayoutStart, AfterARestartTheCurrentTrackPlaysFromItsFirstFrame) {
  std::string dir = makeTempDir();
  const std::string a = lameTrack(1.2, 44100, 2, 128);
  const std::string b = lameTrack(1.5, 44100, 2, 128, 660);
  auto fb = tvl::mp3Frames(b);
  std::string idb;
  {
    TestStationOptions o = quickLooks();
    o.dataDir = dir;
    TestStation st(o);
    std::string token = st.setUp();
    uploadNamed(st, token, a, "A");
    idb = uploadNamed(st, token, b, "B");
    ASSERT_EQ(st.api("adj", {{"on", true}}, token).status, 200);
    ASSERT_TRUE(waitFor([&] {
      std::lock_guard lk(st.server().autodj.state().mu);
      return st.server().autodj.state().nowID == idb && st.server().autodj.state().pos > 5;
    }, 3s));
  }
  TestStationOptions o = quickLooks();
  o.dataDir = dir;
  TestStation st(o);
  AdjListener l = addListener(st);
  Stream s(st.port(), l.target());
  std::string head = frameBytes(b, fb, 0, 11);
  s.readAtLeast(head.size(), 1500ms);
  EXPECT_EQ(s.body().substr(0, head.size()), head);
  EXPECT_EQ(st.api("status").json()["adj"]["id"], idb);
  fs::remove_all(dir);
}

}  // namespace
}  // namespace tvltest
