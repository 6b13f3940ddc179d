// The track library through its real interfaces: "/api/adjadd", "adj",
// "adjlist", the file "autodj.json" and the folder "music".
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "autodj/adj_store.h"
#include "autodj/adj_support.h"
#include "autodj/autodj.h"
#include "autodj/upload.h"
#include "support/fake_exchange.h"
#include "autodj/adj_state.h"
#include "core/digest.h"

namespace tvltest {
namespace {

namespace fs = std::filesystem;

int modeOf(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return -1;
  return int(st.st_mode & 0777);
}

struct AdjLibrary : ::testing::Test {
  TestStation st;
  std::string token = st.setUp();
  std::string dir() { return st.dataDir(); }
  std::string stateText() { return readFile(dir() + "/autodj.json"); }
};

// A request from the fake exchange, for what a socket cannot easily do: a
// connection that breaks mid-body, or a body over the limit without a
// declared length.
struct BrokenBody : FakeRequest {
  tvl::Task<tvl::http::Body> readBody(std::size_t) override {
    tvl::http::Body b;
    b.data = "partial";
    b.whole = false;
    b.failed = true;
    co_return b;
  }
};

nlohmann::json callDirect(tvl::Server& s, FakeRequest& req, int& status) {
  FakeResponse res;
  runSync(tvl::http::handleAdjAdd(s.autodj, req, res));
  status = res.status();
  return nlohmann::json::parse(res.body);
}

TEST_F(AdjLibrary, UploadRefusalsInTheirOrder) {
  const std::string junk(5000, 'x');
  const std::string nine = synthFrames(9);   // too few frames
  const std::string short10 = synthFrames(10);  // 0.26 s
  const std::string good = synthFrames(42);
  const nlohmann::json big = {{"mb", 300}};
  struct Row {
    const char* what;
    std::string method, token, body;
    int status;
    std::string code;
    nlohmann::json vars;
  };
  const std::vector<Row> rows = {
      {"no session comes first", "GET", "", good, 401, "session", nullptr},
      {"unknown token", "POST", "nope", good, 401, "session", nullptr},
      {"POST only", "PUT", token, good, 405, "unknown", nullptr},
      {"not MP3", "POST", token, junk, 400, "adj_type", nullptr},
      {"nine frames", "POST", token, nine, 400, "adj_type", nullptr},
      {"ten frames under a second", "POST", token, short10, 400, "adj_type", nullptr},
      {"empty body", "POST", token, "", 400, "adj_type", nullptr},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    HeaderMap h;
    if (!r.token.empty()) h["X-TVL-Token"] = r.token;
    Reply rep = request(st.port(), r.method, "/api/adjadd", r.body, h);
    EXPECT_EQ(rep.status, r.status);
    nlohmann::json j = rep.json();
    EXPECT_EQ(j["ok"], false);
    EXPECT_EQ(j["code"], r.code);
    EXPECT_EQ(j["vars"], r.vars);
  }
  Reply r401 = request(st.port(), "POST", "/api/adjadd", good);
  EXPECT_EQ(r401.json()["error"], "Your session has expired. Please sign in again.");

  // A declared length over 300 MiB is refused before any body is read.
  std::string head = "POST /api/adjadd HTTP/1.1\r\nHost: x\r\nX-TVL-Token: " + token +
                     "\r\nContent-Length: 314572801\r\n\r\n";
  std::string raw = rawExchange(st.port(), head);
  EXPECT_NE(raw.find("HTTP/1.1 413"), std::string::npos) << raw;
  EXPECT_NE(raw.find("\"code\":\"adj_big\""), std::string::npos);
  EXPECT_NE(raw.find("\"error\":\"The file is too large.\""), std::string::npos);
  EXPECT_NE(raw.find("\"vars\":{\"mb\":300}"), std::string::npos);

  // A body that breaks off, and one of 300 MiB and a byte without a length.
  BrokenBody broken;
  broken.method = "POST";
  broken.headers.emplace("X-TVL-Token", token);
  int status = 0;
  nlohmann::json j = callDirect(st.server(), broken, status);
  EXPECT_EQ(status, 400);
  EXPECT_EQ(j["code"], "adj_fail");
  EXPECT_EQ(j["error"], "The upload did not complete. Please try again.");
  {
    FakeRequest huge;
    huge.method = "POST";
    huge.headers.emplace("X-TVL-Token", token);
    huge.body.assign(tvl::kAdjMaxBytes + 1, '\0');
    j = callDirect(st.server(), huge, status);
  }
  EXPECT_EQ(status, 413);
  EXPECT_EQ(j["code"], "adj_big");
  EXPECT_EQ(j["vars"], big);

  // A full library: the type test still comes first.
  {
    std::lock_guard lk(st.server().autodj.state().mu);
    st.server().autodj.state().Tracks.assign(500, tvl::adjTrack{"id", "f.mp3", "n", 1});
  }
  EXPECT_EQ(upload(st, token, junk, nullptr).json()["code"], "adj_type");
  Reply full = upload(st, token, good, nullptr);
  EXPECT_EQ(full.status, 409);
  EXPECT_EQ(full.json()["code"], "adj_full");
  EXPECT_EQ(full.json()["error"], "The music list is full.");
  EXPECT_EQ(full.json()["vars"], nlohmann::json({{"n", 500}}));
  {
    std::lock_guard lk(st.server().autodj.state().mu);
    st.server().autodj.state().Tracks.clear();
  }

  // The track file cannot be written: "music" is a file, not a folder.
  writeFile(dir() + "/music", "in the way");
  Reply wr = upload(st, token, good, nullptr);
  EXPECT_EQ(wr.status, 500);
  EXPECT_EQ(wr.json()["code"], "adj_write");
  EXPECT_EQ(wr.json()["error"], "The program cannot save the file.");
  EXPECT_EQ(st.api("adjlist", {}, token).json()["tracks"], nlohmann::json::array());
  EXPECT_FALSE(fs::exists(dir() + "/autodj.json"));
}

TEST_F(AdjLibrary, NamesDurationsFilesAndTheSavedText) {
  // 42 frames at 44100 Hz last 1.0971 s: cut, not rounded, to 1.09.
  const std::string track = synthFrames(42);
  struct Row {
    const char* header;  // null: no header
    std::string name;
  };
  const std::vector<Row> rows = {
      {nullptr, "Track"},
      {"My%20Song", "My Song"},
      {"a+b%C3%A9", "a bé"},
      {"bad%zzescape", "Track"},
      {"%20%20", "Track"},
      {"tab%09in%0Aside", "tabinside"},
  };
  std::vector<std::string> ids, sent;
  for (const Row& r : rows) {
    std::string h = r.header ? r.header : "";
    sent.push_back(variant(track, sent.size()));
    Reply rep = upload(st, token, sent.back(), r.header ? &h : nullptr);
    ASSERT_EQ(rep.status, 200) << rep.body;
    nlohmann::json t = rep.json()["tracks"].back();
    EXPECT_EQ(t["n"], r.name) << (r.header ? r.header : "(none)");
    EXPECT_EQ(t["d"], 1.09);
    EXPECT_FALSE(t.contains("f"));
    ids.push_back(t["id"]);
  }
  std::string longName(200, 'z');
  EXPECT_EQ(upload(st, token, variant(track, sent.size()), &longName).json()["tracks"].back()["n"], std::string(120, 'z'));
  // The same file again: stored once, the answer names the track that has it.
  Reply again = upload(st, token, sent[1], nullptr);
  ASSERT_EQ(again.status, 200);
  EXPECT_EQ(again.json()["dup"]["id"], ids[1]);
  EXPECT_EQ(again.json()["dup"]["n"], rows[1].name);

  // The public view.
  nlohmann::json list = st.api("adjlist", {}, token).json();
  EXPECT_EQ(list["ok"], true);
  EXPECT_EQ(list["on"], false);
  EXPECT_EQ(list["now"], nullptr);
  EXPECT_EQ(list["maxBytes"], 314572800);
  EXPECT_EQ(list["mp3Only"], true);
  EXPECT_EQ(list["tracks"].size(), 7u);

  // Files: the uploaded bytes unchanged, under a name made from the id.
  for (std::size_t i = 0; i < ids.size(); ++i) {
    const std::string& id = ids[i];
    EXPECT_EQ(id.size(), 8u);
    std::string f = dir() + "/music/" + tvl::adjFileName(id);
    EXPECT_EQ(readFile(f), sent[i]);
    EXPECT_EQ(modeOf(f), 0644);
  }
  EXPECT_EQ(modeOf(dir() + "/music"), 0750);
  EXPECT_EQ(modeOf(dir() + "/autodj.json"), 0600);
  EXPECT_FALSE(fs::exists(dir() + "/autodj.json.tmp"));

  // Keep two tracks and compare the saved text byte for byte.
  std::vector<std::string> drop(ids.begin() + 2, ids.end());
  drop.push_back(list["tracks"].back()["id"]);
  for (const std::string& id : drop) ASSERT_EQ(st.api("adj", {{"remove", id}}, token).status, 200);
  EXPECT_FALSE(fs::exists(dir() + "/music/" + tvl::adjFileName(drop[0])));
  std::string expected = "{\n  \"on\": false,\n  \"tracks\": [\n";
  for (std::size_t i = 0; i < 2; ++i) {
    expected += "    {\n      \"id\": \"" + ids[i] + "\",\n      \"f\": \"" + tvl::adjFileName(ids[i]) +
                "\",\n      \"n\": \"" + rows[i].name +
                // The synthetic frames decode to silence: measured, no
                // sound; read for tags, none.
                "\",\n      \"d\": 1.09,\n      \"s\": 0.0,\n      \"e\": 0.0,\n      \"t\": \"\",\n"
                "      \"a\": \"\",\n      \"fmt\": true,\n      \"h\": \"" + tvl::sha256Hex(sent[i]) + "\"\n    }";
    expected += i == 0 ? ",\n" : "\n";
  }
  expected += "  ],\n  \"cur\": \"\"\n}";
  EXPECT_EQ(stateText(), expected);
}

TEST_F(AdjLibrary, ActionsRefusalsChangeNothingAndRestartKeepsTheLibrary) {
  EXPECT_EQ(st.api("adjlist").status, 401);
  EXPECT_EQ(st.api("adj", {{"on", false}}).json()["code"], "session");
  nlohmann::json empty = st.api("adjlist", {}, token).json();
  EXPECT_EQ(empty["tracks"], nlohmann::json::array());
  EXPECT_EQ(empty["now"], nullptr);
  Reply none = st.api("adj", {{"on", true}}, token);
  EXPECT_EQ(none.status, 400);
  EXPECT_EQ(none.json()["code"], "adj_none");
  EXPECT_EQ(st.api("adj", {{"on", false}}, token).json()["on"], false);

  std::string a = uploadNamed(st, token, synthFrames(42), "A");
  std::string b = uploadNamed(st, token, variant(synthFrames(42), 1), "B");
  ASSERT_EQ(st.api("adj", {{"remove", a}}, token).json()["tracks"].size(), 1u);
  // Removing the last track while switching on is refused as a whole:
  // neither the list, nor the file, nor the track's file change.
  std::string before = stateText();
  Reply no = st.api("adj", {{"remove", b}, {"on", true}}, token);
  EXPECT_EQ(no.status, 400);
  EXPECT_EQ(no.json()["code"], "adj_none");
  EXPECT_EQ(stateText(), before);
  EXPECT_TRUE(fs::exists(dir() + "/music/" + tvl::adjFileName(b)));
  EXPECT_EQ(st.api("adjlist", {}, token).json()["tracks"][0]["id"], b);
}

TEST(AdjRestart, LibrarySwitchAndCurrentTrackSurvive) {
  std::string dir = makeTempDir();
  std::string text;
  std::vector<std::string> ids;
  {
    TestStationOptions o;
    o.dataDir = dir;
    TestStation st(o);
    std::string token = st.setUp();
    for (const char* n : {"one", "two", "three"}) ids.push_back(uploadNamed(st, token, variant(synthFrames(42), ids.size()), n));
    // Reordered and switched on: "three" is first and plays; when it ends
    // the next track becomes current and that is saved at once.
    ASSERT_EQ(st.api("adj", {{"order", {ids[2]}}, {"on", true}}, token).status, 200);
    ASSERT_TRUE(waitFor([&] {
      std::lock_guard lk(st.server().autodj.state().mu);
      return st.server().autodj.state().CurID == ids[0];
    }, std::chrono::seconds(4)));
    text = readFile(dir + "/autodj.json");
    EXPECT_NE(text.find("\"cur\": \"" + ids[0] + "\""), std::string::npos) << text;
  }
  {
    TestStationOptions o;
    o.dataDir = dir;
    TestStation st(o);
    // Read at once: the restarted playout moves on when this 1 s track ends,
    // and the sign-in below can take longer than that on a busy machine.
    {
      std::lock_guard lk(st.server().autodj.state().mu);
      EXPECT_EQ(st.server().autodj.state().CurID, ids[0]);
    }
    std::string token = st.login();
    nlohmann::json list = st.api("adjlist", {}, token).json();
    EXPECT_EQ(list["on"], true);
    ASSERT_EQ(list["tracks"].size(), 3u);
    EXPECT_EQ(list["tracks"][0]["id"], ids[2]);
    EXPECT_EQ(list["tracks"][1]["n"], "one");
  }
  std::error_code ec;
  fs::remove_all(dir, ec);
}

}  // namespace
}  // namespace tvltest
