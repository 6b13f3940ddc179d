// Recording a live show: the file holds the bytes listeners got, plays to
// its length, carries its tags and chapters, and the show report counts the
// audience; a disk at its floor stops the recording but not the broadcast.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "rec_support.h"
#include "recording/id3_tag.h"

using namespace tvltest;
using namespace std::chrono_literals;

namespace {

std::string recPath(TestStation& st, const std::string& id) {
  for (const auto& de : std::filesystem::directory_iterator(st.dataDir() + "/recordings"))
    if (de.path().stem().string().size() == id.size()) {
      std::string stem = de.path().stem().string(), want = id;
      for (char& c : want) c = c == '-' ? 'x' : c == '_' ? 'y' : c;
      if (stem == want) return de.path().string();
    }
  return "";
}

}  // namespace

TEST(Recording, TwelveSecondShowIsWhatTheListenerReceived) {
  if (!haveRecordingTools()) GTEST_SKIP() << "sox, lame or ffprobe missing";
  std::string dir = makeTempDir();
  std::string mp3 = toneMp3(dir, 12);
  ASSERT_FALSE(mp3.empty());
  std::vector<std::string> pieces = quarterSeconds(mp3);

  OnAir a;
  Cred who = a.addListener();
  Stream listener(a.st.port(), OnAir::target(who));
  ASSERT_EQ(listener.status(), 200);
  ASSERT_TRUE(eventually([&] { return a.streamsOf(who) == 1; }));
  a.st.call("settings", {{"title", "Morning Show"}}, a.token);
  a.st.call("nowplaying", {{"t", "Artist - One"}}, a.token);
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    if (i == 24) a.st.call("nowplaying", {{"t", "Artist - Two"}}, a.token);
    if (i == 10) a.st.call("chat", {{"x", "hello"}}, a.token);
    a.st.clock().advance(250ms);
    ASSERT_EQ(a.post(pieces[i]).json()["live"], true);
  }
  ASSERT_EQ(listener.readAtLeast(mp3.size(), 5000ms).size(), mp3.size());
  nlohmann::json ended = a.goLive(false).json();
  ASSERT_TRUE(recordingsSettle(a.st, a.token, 1));

  nlohmann::json e = recsOf(a.st, a.token)["recs"][0];
  // The console that ends the show gets its report with the answer.
  EXPECT_EQ(ended["show"]["id"], e["id"]);
  EXPECT_EQ(ended["show"]["title"], "Morning Show");
  EXPECT_EQ(ended["show"]["report"], e["report"]);
  std::string path = recPath(a.st, e["id"]);
  ASSERT_FALSE(path.empty());
  std::string file = readFile(path);
  EXPECT_EQ(e["size"], file.size());
  std::size_t tag = tvl::id3TagSize(file);
  ASSERT_EQ(tag, tvl::kRecTagBytes);
  EXPECT_TRUE(file.substr(tag) == listener.body())
      << "the recording's audio differs from the listener's bytes: " << file.size() - tag << " and "
      << listener.body().size() << " bytes";

  double probed = probeSeconds(path);
  EXPECT_NEAR(probed, 12.0, 0.5);
  EXPECT_NEAR(e["dur"].get<double>(), 12.0, 0.5);
  nlohmann::json p = probeJson(path);
  EXPECT_EQ(p["format"]["tags"]["title"], "Morning Show");
  EXPECT_EQ(p["format"]["tags"]["artist"], "Test FM");
  ASSERT_EQ(p["chapters"].size(), 2u);
  EXPECT_EQ(p["chapters"][0]["tags"]["title"], "Artist - One");
  EXPECT_EQ(p["chapters"][1]["tags"]["title"], "Artist - Two");
  EXPECT_NEAR(std::stod(p["chapters"][1]["start_time"].get<std::string>()), 6.0, 0.3);

  nlohmann::json r = e["report"];
  double onAir = 0.25 * double(pieces.size());  // the station's clock moved a quarter second a piece
  EXPECT_NEAR(r["dur"].get<double>(), onAir, 0.01);
  EXPECT_EQ(r["peak"], 1);
  EXPECT_NEAR(r["lmin"].get<double>(), (onAir - 0.25) / 60, 0.005);
  EXPECT_NEAR(r["avg"].get<double>(), 1.0, 0.03);
  EXPECT_EQ(r["chat"], 1);
  // One point a second: nobody before the first chunk, then the listener.
  ASSERT_EQ(r["step"], 1);
  ASSERT_EQ(r["curve"].size(), std::size_t(onAir) + 1);
  for (std::size_t i = 0; i < r["curve"].size(); ++i) EXPECT_EQ(r["curve"][i], 1) << i;
  EXPECT_EQ(e["title"], "Morning Show");
  EXPECT_EQ(e["published"], false);
}

// Each case: the disk's state during the show and why recording stops.
struct StopCase {
  const char* name;
  std::int64_t earlierBytes;  // recordings already on disk (one sparse file)
  std::int64_t freeAfter;     // free bytes once the show has begun
  const char* reason;
};

constexpr std::int64_t kGB = 1024LL * 1024 * 1024;
constexpr std::int64_t kFree = 5 * kGB;

class RecordingStops : public ::testing::TestWithParam<StopCase> {};

TEST_P(RecordingStops, BroadcastGoesOnAndConsoleIsTold) {
  const StopCase& c = GetParam();
  TestStationOptions o;
  o.dataDir = makeTempDir();
  if (c.earlierBytes > 0) {
    // An earlier recording as the index knows it (a sparse file: no disk used).
    std::filesystem::create_directories(o.dataDir + "/recordings");
    std::string f = o.dataDir + "/recordings/AAAAAAAA.mp3";
    std::fclose(std::fopen(f.c_str(), "w"));
    std::filesystem::resize_file(f, std::uintmax_t(c.earlierBytes));
    nlohmann::json idx = {{"recs", {{{"id", "AAAAAAAA"}, {"f", "AAAAAAAA.mp3"}, {"size", c.earlierBytes}, {"start", 1}}}}};
    std::ofstream(o.dataDir + "/recordings.json") << idx.dump();
  }
  OnAir a(o);
  offAirWithNoRecordings(a, c.earlierBytes > 0 ? 1 : 0);
  std::atomic<std::int64_t> free{kFree};
  a.st.setFreeSpace([&] { return free.load(); });
  a.st.call("settings", {{"recordLimitGb", 1}}, a.token);
  a.goLive(true);
  Cred who = a.addListener();
  Stream listener(a.st.port(), OnAir::target(who));
  ASSERT_TRUE(eventually([&] { return a.streamsOf(who) == 1; }));
  for (int i = 0; i < 4; ++i) a.post(chunkBytes(i, 4000));
  ASSERT_TRUE(eventually([&] { return a.st.call("dj", {}, a.token)["rec"]["bytes"] == tvl::kRecTagBytes + 16000; }));
  free = c.freeAfter;
  for (int i = 4; i < 8; ++i) a.post(chunkBytes(i, 4000));
  ASSERT_TRUE(eventually([&] { return a.st.call("dj", {}, a.token)["rec"]["stop"] == c.reason; }));
  // The listener got every chunk; the recording holds the first four.
  EXPECT_EQ(listener.readAtLeast(32000, 3000ms).size(), 32000u);
  nlohmann::json dj = a.st.call("dj", {}, a.token);
  EXPECT_EQ(dj["live"], true);
  EXPECT_EQ(dj["rec"]["on"], false);
  EXPECT_EQ(dj["rec"]["bytes"], tvl::kRecTagBytes + 16000);
  a.goLive(false);
  std::size_t n = c.earlierBytes > 0 ? 2 : 1;
  ASSERT_TRUE(recordingsSettle(a.st, a.token, n));
  EXPECT_EQ(recsOf(a.st, a.token)["recs"][0]["size"], tvl::kRecTagBytes + 16000);
  std::filesystem::remove_all(o.dataDir);
}

INSTANTIATE_TEST_SUITE_P(
    Disk, RecordingStops,
    ::testing::Values(StopCase{"freeSpaceFloor", 0, kGB + 1000, "space"},
                      // The earlier recordings leave room for the tag and four chunks under the limit.
                      StopCase{"sizeLimit", kGB - std::int64_t(tvl::kRecTagBytes) - 16000 - 100, kFree, "limit"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Recording, NoRecordingWhenSwitchedOffOrDiskAtItsFloor) {
  OnAir a;
  offAirWithNoRecordings(a);
  a.st.call("settings", {{"recordOff", true}}, a.token);
  a.goLive(true);
  a.post(chunkBytes(0, 4000));
  EXPECT_EQ(a.st.call("dj", {}, a.token)["rec"]["on"], false);
  EXPECT_EQ(a.st.call("dj", {}, a.token)["rec"]["stop"], "");
  a.goLive(false);
  EXPECT_EQ(recsOf(a.st, a.token)["recs"].size(), 0u);
  EXPECT_EQ(recsOf(a.st, a.token)["on"], false);

  a.st.call("settings", {{"recordOff", false}}, a.token);
  a.st.setFreeSpace([] { return 100LL * 1024 * 1024; });
  a.goLive(true);
  EXPECT_EQ(a.st.call("dj", {}, a.token)["rec"]["stop"], "space");
  EXPECT_EQ(a.post(chunkBytes(1, 4000)).json()["live"], true);
  a.goLive(false);
  EXPECT_EQ(recsOf(a.st, a.token)["recs"].size(), 0u);
}
