// The station's program killed mid-show (kill -9): the file it leaves plays,
// and the next start mends the index so that it lists the show closed, with
// the length its frames give.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>

#include "rec_support.h"
#include "recording/id3_tag.h"
#include "support/build_paths.h"
#include "support/process.h"

using namespace tvltest;
using namespace std::chrono_literals;

namespace {

// Both starts take the same port and data folder, so the second process finds the index and the
// recording that the killed one left behind.
std::vector<std::string> stationArgs(int port, const std::string& dataDir) {
  return {"-no-upnp", "-no-browser", "-port", std::to_string(port), "-data", dataDir};
}

// Adds up the size of each file in the recordings folder. While the folder does not exist yet, the
// error code keeps the iterator from throwing and the sum is 0, so this can be polled from the
// moment the show starts.
std::uintmax_t recordedBytes(const std::string& dir) {
  std::error_code ec;
  std::uintmax_t n = 0;
  for (const auto& de : std::filesystem::directory_iterator(dir + "/recordings", ec))
    n += std::filesystem::file_size(de.path(), ec);
  return n;
}

}  // namespace

TEST(KilledShow, FilePlaysAndIndexIsMendedAtStart) {
  if (!haveRecordingTools()) GTEST_SKIP() << "sox, lame or ffprobe missing";
  std::string dir = makeTempDir();
  std::string mp3 = toneMp3(dir, 4);
  std::vector<std::string> pieces = quarterSeconds(mp3);
  std::string data = dir + "/data";
  int port = freePortToRestartOn();  // the station starts again on it
  std::string token;
  {
    Process p(tvl::test::kStationBinary, stationArgs(port, data), {"LANG=C"});
    ASSERT_TRUE(p.waitForOutput("Close the window to stop it.", 5s)) << p.err();
    token = request(port, "POST", "/api/setup", R"({"password":"correct horse","station":"Night FM"})").json()["token"];
    ASSERT_FALSE(token.empty());
    HeaderMap auth{{"X-TVL-Token", token}};
    nlohmann::json live = request(port, "POST", "/api/live", R"({"live":true})", auth).json();
    ASSERT_EQ(live["live"], true);
    HeaderMap up = auth;
    up["X-TVL-Gen"] = std::to_string(live["gen"].get<long long>());
    for (const std::string& piece : pieces) ASSERT_EQ(request(port, "POST", "/api/ingest", piece, up).status, 200);
    // The kill must wait until the file holds the tag space and every MP3 byte. Killed sooner, the
    // station could leave a shorter file, and the exact size check after the restart would fail.
    ASSERT_TRUE(eventually([&] { return recordedBytes(data) == tvl::kRecTagBytes + mp3.size(); }, 5000ms));
    // SIGKILL cannot be caught, so the station runs no shutdown code and the show is never ended.
    // Waiting for the exit frees the port and the folder before the second start.
    p.signal(SIGKILL);
    p.wait(5s);
  }
  Process again(tvl::test::kStationBinary, stationArgs(port, data), {"LANG=C"});
  ASSERT_TRUE(again.waitForOutput("Close the window to stop it.", 5s)) << again.err();
  // The password set before the kill must still work, and the new process is asked for a token of
  // its own.
  token = request(port, "POST", "/api/login", R"({"password":"correct horse"})").json()["token"];
  nlohmann::json recs = request(port, "POST", "/api/recs", "{}", {{"X-TVL-Token", token}}).json();
  ASSERT_EQ(recs["recs"].size(), 1u) << recs.dump();
  nlohmann::json e = recs["recs"][0];
  EXPECT_EQ(e["open"], false);
  EXPECT_EQ(e["size"], tvl::kRecTagBytes + mp3.size());
  double frames = 0;
  for (const auto& f : tvl::mp3Frames(mp3)) frames += f.dur;
  EXPECT_NEAR(e["dur"].get<double>(), frames, 0.05);

  Reply file = request(port, "GET", "/rec/" + e["id"].get<std::string>() + ".mp3", "", {{"X-TVL-Token", token}});
  ASSERT_EQ(file.status, 200);
  std::string saved = dir + "/killed.mp3";
  std::ofstream(saved, std::ios::binary) << file.body;
  // probeSeconds gives -1 for a file it cannot read, so this fails on a broken file as well as on
  // a wrong length.
  EXPECT_NEAR(probeSeconds(saved), frames, 0.5);
  EXPECT_TRUE(decodesCleanly(saved));
  // The mended index is on disk: a file no longer open.
  std::string index = readFile(data + "/recordings.json");
  EXPECT_NE(index.find("\"open\": false"), std::string::npos) << index;
  // This time the stop is an orderly one: the station must exit with 0 before its folder is
  // removed.
  again.signal(SIGTERM);
  EXPECT_EQ(again.wait(5s), 0);
  std::filesystem::remove_all(dir);
}
