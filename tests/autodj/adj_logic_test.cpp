// The pure parts of AutoDJ: library edits, chunking, pacing, file names and
// the file form.
#include <gtest/gtest.h>

#include "autodj/adj_edit.h"
#include "autodj/adj_pace.h"
#include "autodj/adj_store.h"
#include "autodj/adj_support.h"
#include "core/api_error.h"

namespace tvl {
namespace {

std::vector<adjTrack> lib3() { return {{"a", "a.mp3", "A", 1}, {"b", "b.mp3", "B", 2}, {"c", "c.mp3", "C", 3}}; }

std::string ids(const std::vector<adjTrack>& ts) {
  std::string s;
  for (const auto& t : ts) s += t.ID;
  return s;
}

TEST(AdjEdit, RemoveReorderSwitchInOrder) {
  struct Row {
    const char* what;
    AdjLibrary before;
    Json req;
    std::string order, cur;
    std::size_t pos;
    bool on;
    std::string removed;
  };
  const std::vector<adjTrack> one{{"a", "a.mp3", "A", 1}};
  const std::vector<Row> rows = {
      {"order ignores non-strings, unknown and repeated ids", {true, lib3(), "b", 9},
       {{"order", {"c", 5, "a", "c", "zz"}}}, "cab", "b", 9, true, ""},
      {"removing the current last track makes the first current", {true, lib3(), "c", 77},
       {{"remove", "c"}}, "ab", "a", 0, true, "c"},
      {"removing the current track moves to the one after it", {true, lib3(), "b", 5},
       {{"remove", "b"}}, "ac", "c", 0, true, "b"},
      {"removing another track keeps the current one and its frame", {true, lib3(), "b", 5},
       {{"remove", "a"}}, "bc", "b", 5, true, "a"},
      {"removing the only track switches off", {true, one, "a", 3}, {{"remove", "a"}}, "", "", 0, false, "a"},
      {"switching on starts from the top", {false, lib3(), "b", 4}, {{"on", true}}, "abc", "a", 0, true, ""},
      {"switching on while on keeps track and frame", {true, lib3(), "b", 4}, {{"on", true}}, "abc", "b", 4, true,
       ""},
      {"switching on uses the new order", {false, lib3(), "", 0}, {{"on", true}, {"order", {"b"}}}, "bac", "b", 0,
       true, ""},
      {"switching off keeps the current track", {true, lib3(), "b", 4}, {{"on", false}}, "abc", "b", 4, false, ""},
      {"off with an empty library is fine", {false, {}, "", 0}, {{"on", false}}, "", "", 0, false, ""},
      {"a text is no boolean and an empty remove removes nothing", {false, lib3(), "a", 0},
       {{"on", "true"}, {"remove", ""}}, "abc", "a", 0, false, ""},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    AdjLibrary lib = r.before;
    Params p{r.req};
    std::vector<adjTrack> gone = adjApply(lib, adjEditFrom(p));
    EXPECT_EQ(ids(lib.Tracks), r.order);
    EXPECT_EQ(lib.CurID, r.cur);
    EXPECT_EQ(lib.pos, r.pos);
    EXPECT_EQ(lib.On, r.on);
    EXPECT_EQ(ids(gone), r.removed);
  }
}

TEST(AdjEdit, SwitchingOnAnEmptyLibraryIsRefused) {
  const std::vector<Json> reqs = {{{"on", true}}, {{"on", true}, {"remove", "a"}}};
  for (const Json& req : reqs) {
    AdjLibrary lib{false, req.contains("remove") ? std::vector<adjTrack>{{"a", "a.mp3", "A", 1}}
                                                 : std::vector<adjTrack>{},
                   "", 0};
    Params p{req};
    try {
      adjApply(lib, adjEditFrom(p));
      ADD_FAILURE() << req;
    } catch (const ApiErr& e) {
      EXPECT_EQ(e.code, 400);
      EXPECT_EQ(e.ecode, "adj_none");
      EXPECT_EQ(e.msg, "Add music first.");
    }
  }
}

TEST(AdjChunk, SmallestRunOfWholeFramesOfAQuarterSecond) {
  struct Row {
    unsigned char b1, b2, b3;
    std::size_t frames;
  };
  const std::vector<Row> rows = {
      {0xFB, 0x90, 0x00, 10},  // MPEG-1 44100 Hz
      {0xFB, 0x94, 0x00, 11},  // MPEG-1 48000 Hz
      {0xFB, 0x98, 0x00, 7},   // MPEG-1 32000 Hz
      {0xF3, 0x80, 0xC0, 10},  // MPEG-2 22050 Hz mono
      {0xF3, 0x84, 0x00, 11},  // MPEG-2 24000 Hz
  };
  for (const Row& r : rows) {
    std::string data = "junk" + tvltest::synthFrames(25, r.b1, r.b2, r.b3);
    std::vector<mp3Frame> fs = mp3Frames(data);
    ASSERT_EQ(fs.size(), 25u);
    AdjChunk c = adjChunk(data, fs, 3, 0.25);
    EXPECT_EQ(c.next, 3 + r.frames);
    EXPECT_GE(c.dur, 0.25);
    EXPECT_EQ(c.bytes, tvltest::frameBytes(data, fs, 3, 3 + r.frames));
    AdjChunk tail = adjChunk(data, fs, 20, 0.25);  // the end of the track: fewer
    EXPECT_EQ(tail.next, 25u);
    EXPECT_EQ(tail.bytes, tvltest::frameBytes(data, fs, 20, 25));
  }
}

// Simulates the player against a clock that only the test moves: every
// chunk goes out at `now`, then the player sleeps as told, and a stall holds
// it up once. Returns the send time of every chunk.
std::vector<double> simulate(double stallAt, double stall, int chunks) {
  using C = AdjPacer::Clock;
  const double dur = 10 * 1152.0 / 44100;  // one chunk at 44100 Hz
  C::time_point t0{}, now = t0;
  AdjPacer p(now, std::chrono::seconds(2));
  std::vector<double> sent;
  bool stalled = false;
  for (int i = 0; i < chunks; ++i) {
    sent.push_back(std::chrono::duration<double>(now - t0).count());
    now += p.after(dur, now);
    if (!stalled && std::chrono::duration<double>(now - t0).count() >= stallAt) {
      now += std::chrono::duration_cast<C::duration>(std::chrono::duration<double>(stall));
      stalled = true;
    }
  }
  return sent;
}

int sentWithin(const std::vector<double>& sent, double from, double to) {
  int n = 0;
  for (double t : sent) n += t >= from && t <= to;
  return n;
}

TEST(AdjPacer, ExactAudioTimeSmallDelaysCaughtUpLongOnesNotBurst) {
  const double dur = 10 * 1152.0 / 44100;
  // Undisturbed: chunk k goes out at exactly k chunk lengths, no drift.
  std::vector<double> calm = simulate(1e9, 0, 400);
  EXPECT_NEAR(calm[399], 399 * dur, 1e-6);

  // A 1-second stall at 3 s: the missed chunks go back to back, after which
  // the schedule is the undisturbed one again.
  std::vector<double> one = simulate(3.0, 1.0, 60);
  int stallEnd = 0;
  while (one[stallEnd] < 3.9) ++stallEnd;
  EXPECT_GE(sentWithin(one, one[stallEnd], one[stallEnd] + 1e-9), 4);
  EXPECT_NEAR(one[59], 59 * dur, 1e-6);

  // A 5-second stall: at most two chunks at once, then real time from the
  // new anchor; the 5 seconds are never sent in a burst.
  std::vector<double> five = simulate(3.0, 5.0, 60);
  int after = 0;
  while (five[after] < 7.9) ++after;
  EXPECT_LE(sentWithin(five, five[after], five[after] + 1e-9), 2);
  EXPECT_NEAR(five[after + 10] - five[after + 1], 9 * dur, 1e-6);
}

TEST(AdjStore, FileNamesAndFileForm) {
  EXPECT_EQ(adjFileName("a-b_c-d_"), "axbycxdy.mp3");
  EXPECT_FALSE(adjSafeFileName("../settings.json"));
  EXPECT_FALSE(adjSafeFileName(""));
  EXPECT_TRUE(adjSafeFileName("axby.mp3"));

  AdjState a;
  for (const char* text : {"{\"on\":true,\"tracks\":null,\"cur\":\"x\"}", "{\"on\":true,\"tracks\":[],\"cur\":\"x\"}"}) {
    ASSERT_TRUE(adjDecode(text, a));
    EXPECT_TRUE(a.Tracks.empty());
    EXPECT_EQ(adjEncode(a), "{\n  \"on\": true,\n  \"tracks\": [],\n  \"cur\": \"x\"\n}");
  }
  AdjState b;
  EXPECT_FALSE(adjDecode("not json", b));
  EXPECT_FALSE(b.On);
}

// A track's content hash lasts across a save and a load; a file without one
// (stored by an earlier version) loads with none.
TEST(AdjStore, ContentHashRoundTrip) {
  AdjState a;
  a.Tracks.push_back(adjTrack{"id1", "id1.mp3", "One", 2.5, std::nullopt, std::nullopt, false, std::string(64, 'a')});
  a.Tracks.push_back(adjTrack{"id2", "id2.mp3", "Two", 3, std::nullopt, std::nullopt, false, ""});
  AdjState b;
  ASSERT_TRUE(adjDecode(adjEncode(a), b));
  ASSERT_EQ(b.Tracks.size(), 2u);
  EXPECT_EQ(b.Tracks[0].Hash, std::string(64, 'a'));
  EXPECT_EQ(b.Tracks[1].Hash, "");
  EXPECT_EQ(adjEncode(a).find("\"h\": \"\""), std::string::npos);
}

}  // namespace
}  // namespace tvl
