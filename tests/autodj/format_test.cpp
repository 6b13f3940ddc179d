// The station's one stream format: uploads in another sample rate or channel
// count are stored converted (tags, duration and sound bounds with them),
// uploads already in it are stored as they came, and tracks of an older
// library are converted once in the background after start-up.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "autodj/adj_store.h"
#include "autodj/adj_support.h"
#include "relay/id3.h"
#include "support/eventually.h"
#include "support/id3_maker.h"

namespace tvltest {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::set<std::pair<int, int>> formatsOf(const std::string& mp3) {
  std::set<std::pair<int, int>> out;
  for (const tvl::mp3Frame& f : tvl::mp3Frames(mp3)) out.insert({f.sr, f.ch});
  return out;
}

double secondsOf(const std::string& mp3) {
  double t = 0;
  for (const tvl::mp3Frame& f : tvl::mp3Frames(mp3)) t += f.dur;
  return t;
}

const std::set<std::pair<int, int>> kStation{{44100, 2}};

std::string tagged(const std::string& title, const std::string& audio) {
  return id3Tag(3, id3Frame(3, "TIT2", id3Text8(0, title)) + id3Frame(3, "TPE1", id3Text8(0, "Artist"))) + audio;
}

nlohmann::json record(const std::string& dir, const std::string& id) {
  nlohmann::json lib = nlohmann::json::parse(readFile(dir + "/autodj.json"));
  for (const auto& t : lib["tracks"])
    if (t["id"] == id) return t;
  return nullptr;
}

TEST(StationFormat, UploadsAreStoredInTheStationsFormat) {
  struct Row {
    std::string name, bytes;
    bool converted;
  };
  const std::vector<Row> rows = {
      {"22.05 kHz mono", tagged("Low", lameTrack(3.0, 22050, 1, 32)), true},
      {"48 kHz stereo", tagged("High", lameTrack(3.0, 48000, 2, 192)), true},
      {"44.1 kHz mono", tagged("Mono", lameTrack(3.0, 44100, 1, 64)), true},
      {"44.1 kHz stereo", tagged("Same", lameTrack(3.0, 44100, 2, 128)), false},
  };
  TestStation st;
  std::string token = st.setUp();
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    std::string id = uploadNamed(st, token, r.bytes, r.name);
    nlohmann::json t = record(st.dataDir(), id);
    std::string stored = readFile(st.dataDir() + "/music/" + tvl::adjFileName(id));
    EXPECT_EQ(formatsOf(stored), kStation);
    EXPECT_EQ(stored == r.bytes, !r.converted);
    // The same sound: its length (give or take the encoder's padding), its
    // bounds, and its tags kept in the file and in the record.
    EXPECT_NEAR(secondsOf(stored), 3.0, 0.1);
    EXPECT_NEAR(t["d"].get<double>(), 3.0, 0.1);
    EXPECT_LE(t["s"].get<double>(), 0.1);
    EXPECT_NEAR(t["e"].get<double>(), 3.0, 0.15);
    EXPECT_EQ(t["t"], tvl::readId3(stored).title);
    EXPECT_EQ(t["a"], "Artist");
    EXPECT_EQ(t["fmt"], true);
  }
}

TEST(StationFormat, AnOlderLibraryIsConvertedOnceAfterStartUp) {
  std::string dir = makeTempDir();
  fs::create_directories(dir + "/music");
  const std::string low = tagged("Low", lameTrack(2.0, 22050, 1, 32));
  const std::string same = lameTrack(2.0, 44100, 2, 128, 550);
  writeFile(dir + "/music/OLDxLOWy.mp3", low);
  writeFile(dir + "/music/OLDxSAME.mp3", same);
  nlohmann::ordered_json lib = {
      {"on", false},
      {"tracks",
       {{{"id", "OLD-LOW_"}, {"f", "OLDxLOWy.mp3"}, {"n", "low"}, {"d", 2.0}, {"s", 0.0}, {"e", 2.0}},
        {{"id", "OLD-SAME"}, {"f", "OLDxSAME.mp3"}, {"n", "same"}, {"d", 2.0}, {"s", 0.0}, {"e", 2.0}}}},
      {"cur", ""}};
  writeFile(dir + "/autodj.json", lib.dump(2));
  {
    TestStation st({.dataDir = dir});
    ASSERT_TRUE(eventually([&] {
      return record(dir, "OLD-LOW_")["fmt"] == true && record(dir, "OLD-SAME")["fmt"] == true;
    }, 20s));
    std::string converted = readFile(dir + "/music/OLDxLOWy.mp3");
    EXPECT_EQ(formatsOf(converted), kStation);
    EXPECT_EQ(tvl::readId3(converted).title, "Low");
    EXPECT_EQ(readFile(dir + "/music/OLDxSAME.mp3"), same);  // already right: left alone
    nlohmann::json t = record(dir, "OLD-LOW_");
    EXPECT_NEAR(t["d"].get<double>(), 2.0, 0.1);
    EXPECT_NEAR(t["e"].get<double>(), 2.0, 0.15);
    EXPECT_FALSE(fs::exists(dir + "/music/OLDxLOWy.mp3.tmp"));
  }
  // The next start finds nothing left to do: the file stays as it is.
  std::string once = readFile(dir + "/music/OLDxLOWy.mp3");
  auto when = fs::last_write_time(dir + "/music/OLDxLOWy.mp3");
  {
    TestStation st({.dataDir = dir});
    std::string token = st.setUp();
    EXPECT_EQ(st.api("adjlist", {}, token).json()["tracks"].size(), 2u);
  }
  EXPECT_EQ(fs::last_write_time(dir + "/music/OLDxLOWy.mp3"), when);
  EXPECT_EQ(readFile(dir + "/music/OLDxLOWy.mp3"), once);
  fs::remove_all(dir);
}

}  // namespace
}  // namespace tvltest
