// A data folder that cannot be written (a full disk): every change the
// station cannot keep answers "data_write", memory stays what the files hold,
// and once there is room again the same change is saved; nothing is lost
// across a restart. The folder lives on a small tmpfs that the test fills
// where it may mount one; elsewhere the station's files are blocked by
// folders in the place of their temporary files (writes fail just the same).
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "autodj/adj_support.h"
#include "support/test_station.h"

using namespace tvltest;
namespace fs = std::filesystem;

namespace {

class FillingDisk {
 public:
  explicit FillingDisk(std::size_t bytes) : root_(makeTempDir()) {
    std::string opts = "size=" + std::to_string(bytes) + ",mode=0700";
    mounted_ = ::mount("tvl-test", root_.c_str(), "tmpfs", 0, opts.c_str()) == 0;
    fs::create_directories(data());
  }
  ~FillingDisk() {
    if (mounted_) ::umount2(root_.c_str(), MNT_DETACH);
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  std::string data() const { return root_ + "/data"; }
  bool real() const { return mounted_; }

  // Takes every byte left; or, without a mount, blocks the station's files.
  void fill() {
    if (mounted_) {
      std::ofstream f(root_ + "/filler", std::ios::binary);
      std::string block(4096, 'x');
      while (f.write(block.data(), block.size())) f.flush();
      return;
    }
    for (const char* name : {"settings.json.tmp", "autodj.json.tmp"}) fs::create_directories(data() + "/" + name);
    if (fs::exists(data() + "/music")) fs::rename(data() + "/music", data() + "/music.kept");
    std::ofstream(data() + "/music") << "not a folder";
  }
  void makeRoom() {
    if (mounted_) {
      fs::remove(root_ + "/filler");
      return;
    }
    for (const char* name : {"settings.json.tmp", "autodj.json.tmp"}) fs::remove_all(data() + "/" + name);
    fs::remove(data() + "/music");
    if (fs::exists(data() + "/music.kept")) fs::rename(data() + "/music.kept", data() + "/music");
  }

 private:
  std::string root_;
  bool mounted_ = false;
};

TestStationOptions on(const FillingDisk& d) {
  TestStationOptions o;
  o.dataDir = d.data();
  return o;
}

std::size_t filesIn(const std::string& dir) {
  std::size_t n = 0;
  for (const auto& e : fs::directory_iterator(dir)) n += e.is_regular_file();
  return n;
}

}  // namespace

TEST(FullDisk, ChangesThatCannotBeKeptAnswerDataWriteAndLeaveEverythingAsStored) {
  FillingDisk disk(4 << 20);
  std::printf("%s\n", disk.real() ? "a tmpfs of 4 MiB, filled" : "no mount here: blocked files");
  std::string annCode;
  {
    TestStation st(on(disk));
    std::string token = st.setUp("correct horse", "Night Owl");
    annCode = st.api("invite", {{"name", "Ann"}}, token).json()["code"];
    uploadNamed(st, token, lameTrack(2.0, 44100, 2, 128), "One");
    disk.fill();

    struct Case {
      std::string what, action;
      nlohmann::json body;
      std::function<bool(TestStation&, const std::string&)> unchanged;
    };
    auto invites = [](TestStation& st, const std::string& t) { return st.api("invites", {}, t).json()["invites"]; };
    const std::vector<Case> cases = {
        {"a settings change", "settings", {{"station", "Day Owl"}, {"chatOn", false}},
         [](TestStation& st, const std::string&) {
           nlohmann::json s = st.api("status").json();
           return s["station"] == "Night Owl" && s["chatOn"] == true;
         }},
        {"a new invitation", "invite", {{"name", "Bo"}},
         [&](TestStation& st, const std::string& t) { return invites(st, t).size() == 1; }},
        {"a deleted invitation", "uninvite", {{"code", annCode}},
         [&](TestStation& st, const std::string& t) { return invites(st, t).size() == 1; }},
        {"a listener's use of an invitation", "join", {{"name", "Cy"}, {"invite", annCode}},
         [&](TestStation& st, const std::string& t) {
           return invites(st, t)[0]["used"] == 0 && st.api("dj", {}, t).json()["list"].empty();
         }},
        {"an AutoDJ change", "adj", {{"on", true}},
         [](TestStation& st, const std::string& t) { return st.api("adjlist", {}, t).json()["on"] == false; }},
        {"an Icecast server", "icecast",
         {{"targets", {{{"host", "127.0.0.1"}, {"port", 8001}, {"mount", "/live"}, {"password", "hackme-123"}}}}},
         [](TestStation& st, const std::string& t) { return st.api("icecast", {}, t).json()["targets"].empty(); }},
        {"a relay credential", "relaykey", {{"op", "create"}},
         [](TestStation& st, const std::string& t) { return st.api("relaykey", {}, t).json()["on"] == false; }},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      Reply r = st.api(c.action, c.body, token);
      EXPECT_EQ(r.status, 500) << r.body;
      EXPECT_EQ(r.json()["code"], "data_write") << r.body;
      EXPECT_TRUE(c.unchanged(st, token));
    }
    // An upload: the file or the list cannot be written; neither stays.
    Reply up = upload(st, token, lameTrack(2.0, 44100, 2, 128, 660), nullptr);
    EXPECT_EQ(up.status, 500) << up.body;
    EXPECT_TRUE(up.json()["code"] == "adj_write" || up.json()["code"] == "data_write") << up.body;
    EXPECT_EQ(st.api("adjlist", {}, token).json()["tracks"].size(), 1u);

    // Room again: the same change is kept.
    disk.makeRoom();
    EXPECT_EQ(filesIn(disk.data() + "/music"), 1u) << "no file of the failed upload";
    ASSERT_EQ(st.api("settings", {{"station", "Day Owl"}}, token).status, 200);
    EXPECT_EQ(st.api("status").json()["station"], "Day Owl");
  }
  // After a restart: what was kept, and nothing of what was refused.
  TestStation again(on(disk));
  EXPECT_EQ(again.api("status").json()["station"], "Day Owl");
  std::string token = again.api("login", {{"password", "correct horse"}}).json()["token"];
  nlohmann::json inv = again.api("invites", {}, token).json()["invites"];
  ASSERT_EQ(inv.size(), 1u);
  EXPECT_EQ(inv[0]["name"], "Ann");
  EXPECT_EQ(inv[0]["used"], 0);
  EXPECT_EQ(again.api("adjlist", {}, token).json()["tracks"].size(), 1u);
  EXPECT_TRUE(again.api("icecast", {}, token).json()["targets"].empty());
}

TEST(FullDisk, ASetupThatCannotBeWrittenLeavesTheStationNotSetUp) {
  FillingDisk disk(4 << 20);
  TestStation st(on(disk));
  disk.fill();
  Reply r = st.api("setup", {{"password", "correct horse"}, {"station", "Night Owl"}});
  EXPECT_EQ(r.status, 500) << r.body;
  EXPECT_EQ(r.json()["code"], "data_write");
  EXPECT_EQ(st.api("status").json()["configured"], false);
  disk.makeRoom();
  EXPECT_EQ(st.api("setup", {{"password", "correct horse"}, {"station", "Night Owl"}}).status, 200);
  EXPECT_EQ(st.api("status").json()["configured"], true);
}
