// The index is mended at start-up against the folder, and the listener
// curve keeps its size on a long show.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "rec_support.h"
#include "recording/recorder.h"

using namespace tvltest;
using namespace std::chrono_literals;

TEST(RecordingIndex, StartUpMendsItAgainstTheFolder) {
  if (!haveRecordingTools()) GTEST_SKIP() << "sox, lame or ffprobe missing";
  std::string dir = makeTempDir();
  std::string mp3 = toneMp3(dir, 3);
  double seconds = 0;
  for (const auto& f : tvl::mp3Frames(mp3)) seconds += f.dur;
  std::filesystem::create_directories(dir + "/recordings");
  std::ofstream(dir + "/recordings/OPENxOPE.mp3", std::ios::binary) << mp3;   // the station died
  std::ofstream(dir + "/recordings/STRAYyST.mp3", std::ios::binary) << mp3;   // its entry was never written
  std::ofstream(dir + "/recordings/notes.txt") << "not a recording";
  nlohmann::json idx = {{"recs",
                         {{{"id", "GONE-GON"}, {"f", "GONExGON.mp3"}, {"size", 10}, {"start", 10}, {"title", "Lost"}},
                          {{"id", "OPEN-OPE"}, {"f", "OPENxOPE.mp3"}, {"size", 65536}, {"start", 20}, {"open", true},
                           {"title", "Cut short"}},
                          {{"id", "../../x"}, {"f", "../settings.json"}, {"size", 1}}}}};
  std::ofstream(dir + "/recordings.json") << idx.dump();

  TestStationOptions o;
  o.dataDir = dir;
  TestStation st(o);
  std::string token = st.setUp();
  nlohmann::json recs = recsOf(st, token)["recs"];
  ASSERT_EQ(recs.size(), 2u) << recs.dump();
  std::map<std::string, nlohmann::json> byId;
  for (const auto& r : recs) byId[r["id"]] = r;
  ASSERT_TRUE(byId.count("OPEN-OPE"));
  EXPECT_EQ(byId["OPEN-OPE"]["open"], false);
  EXPECT_EQ(byId["OPEN-OPE"]["title"], "Cut short");
  EXPECT_NEAR(byId["OPEN-OPE"]["dur"].get<double>(), seconds, 0.01);
  EXPECT_EQ(byId["OPEN-OPE"]["size"], mp3.size());
  ASSERT_TRUE(byId.count("STRAY_ST")) << recs.dump();
  EXPECT_NEAR(byId["STRAY_ST"]["dur"].get<double>(), seconds, 0.01);
  // The mended index is what the file now says.
  std::vector<tvl::RecEntry> onDisk;
  ASSERT_TRUE(tvl::recDecode(readFile(dir + "/recordings.json"), onDisk));
  EXPECT_EQ(onDisk.size(), 2u);
  std::filesystem::remove_all(dir);
}

TEST(RecordingIndex, CurveHalvesItsResolutionOnALongShow) {
  tvl::FakeClock clock;
  std::string path = makeTempDir() + "/r.mp3";
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT, 0644);
  ASSERT_GE(fd, 0);
  auto plenty = [](const std::string&) { return std::int64_t(1) << 50; };
  tvl::Recorder rec(tvl::RecorderSetup{fd, "/", 0, std::int64_t(1) << 40, 0, plenty, &clock});
  tvl::Bytes chunk = tvl::makeBytes(std::string(100, 'x'));
  // 20 minutes, a chunk a second; listeners rise by one every minute.
  for (int s = 0; s < 1200; ++s) {
    clock.advance(1s);
    rec.onAir(chunk, s / 60);
  }
  tvl::Recorder::Result r = rec.finish();
  EXPECT_EQ(r.report.StepS, 4);  // 1200 s in at most 360 points
  EXPECT_LE(r.report.Curve.size(), 360u);
  EXPECT_EQ(r.report.Curve.size(), 301u);
  EXPECT_EQ(r.report.Peak, 19);
  EXPECT_EQ(r.report.Curve.back(), 19);
  EXPECT_EQ(r.report.Curve[15], 1);  // seconds 60 to 63
  EXPECT_NEAR(r.report.Dur, 1200, 0.001);
  // Listener-seconds: 60 s at each count from 0 to 19, the first second at none.
  EXPECT_NEAR(r.report.ListenerMin, (60.0 * (19 * 20 / 2)) / 60 - 0, 0.5);
  EXPECT_EQ(r.bytes, 1200 * 100);
}
