// The recordings after the show: the podcast feed lists the published ones
// with enclosures that download at their stated length; the others stay
// hidden without the session token or their play key; editing, deleting
// and adding to AutoDJ work, and a failed write is never answered ok.
#include <gtest/gtest.h>

#include <filesystem>
#include <pugixml.hpp>

#include "rec_support.h"
#include "recording/id3_tag.h"

using namespace tvltest;
using namespace std::chrono_literals;

namespace {

// One show of the tone's pieces, with a track on the air from its start.
void oneShow(OnAir& a, const std::vector<std::string>& pieces, const std::string& track) {
  a.goLive(true);
  // The track is named before the first piece goes up, so its chapter starts at 0, which the feed
  // test checks.
  a.st.call("nowplaying", {{"t", track}}, a.token);
  for (const std::string& p : pieces) {
    // The station's clock moves only when told to. A quarter second for each quarter-second piece
    // keeps the show's time in step with its audio.
    a.st.clock().advance(250ms);
    a.post(p);
  }
  a.goLive(false);
}

struct Fixture {
  OnAir a;
  std::string first, second;  // ids, oldest first
  Fixture(const std::vector<std::string>& pieces) {
    // OnAir records a show as it starts. That one is deleted first, because the wait below needs
    // exactly two recordings.
    offAirWithNoRecordings(a);
    oneShow(a, pieces, "Band - Opening");
    oneShow(a, pieces, "Band - Closing");
    // A constructor cannot use ASSERT_*, which returns from the function, so a failed setup throws
    // and ends the test.
    if (!recordingsSettle(a.st, a.token, 2)) throw std::runtime_error("two shows were not recorded");
    nlohmann::json r = recsOf(a.st, a.token)["recs"];
    // The station lists the newest show first, so index 0 is the later one.
    second = r[0]["id"];
    first = r[1]["id"];
  }
  std::string pathOf(const std::string& url) {
    std::string host = "http://127.0.0.1/";
    return url.starts_with(host) ? url.substr(host.size() - 1) : url;
  }
};

}  // namespace

TEST(Podcast, FeedListsThePublishedWithEnclosuresOfTheirLength) {
  if (!haveRecordingTools()) GTEST_SKIP() << "sox, lame or ffprobe missing";
  std::string dir = makeTempDir();
  std::vector<std::string> pieces = quarterSeconds(toneMp3(dir, 3));
  Fixture f(pieces);
  OnAir& a = f.a;
  // Only the first show is published, so a feed with one item also proves that the second is left
  // out. The title holds <, > and & to test the escaping in the XML.
  a.st.call("recedit", {{"id", f.first}, {"published", true}, {"title", "Episode <One> & more"}, {"desc", "The first"}},
            a.token);

  Reply feed = a.st.get("/podcast.xml");
  ASSERT_EQ(feed.status, 200);
  EXPECT_EQ(feed.headers["Content-Type"], "application/rss+xml; charset=utf-8");
  pugi::xml_document doc;
  ASSERT_TRUE(doc.load_string(feed.body.c_str())) << feed.body;
  pugi::xml_node rss = doc.child("rss");
  EXPECT_STREQ(rss.attribute("version").value(), "2.0");
  EXPECT_STREQ(rss.attribute("xmlns:itunes").value(), "http://www.itunes.com/dtds/podcast-1.0.dtd");
  pugi::xml_node ch = rss.child("channel");
  EXPECT_STREQ(ch.child_value("title"), "Test FM");
  EXPECT_STREQ(ch.child("itunes:image").attribute("href").value(), "http://127.0.0.1/api/icon?s=512");
  std::vector<pugi::xml_node> items;
  for (pugi::xml_node it : ch.children("item")) items.push_back(it);
  ASSERT_EQ(items.size(), 1u);
  pugi::xml_node item = items[0];
  // The parser has already undone the escaping, so the title must equal the plain text that was
  // sent.
  EXPECT_STREQ(item.child_value("title"), "Episode <One> & more");
  EXPECT_STREQ(item.child_value("description"), "The first");
  EXPECT_STREQ(item.child_value("guid"), f.first.c_str());
  // std::stod stops at the first character that is not part of a number, so this expects plain
  // seconds: "0:00:03" would read as 0 and fail.
  EXPECT_NEAR(std::stod(item.child_value("itunes:duration")), 3, 1);
  EXPECT_FALSE(std::string(item.child_value("pubDate")).empty());

  pugi::xml_node enc = item.child("enclosure");
  EXPECT_STREQ(enc.attribute("type").value(), "audio/mpeg");
  // No token or key is sent here or for the chapters: being published is enough to download both.
  Reply file = a.st.get(f.pathOf(enc.attribute("url").value()));
  ASSERT_EQ(file.status, 200);
  EXPECT_EQ(std::to_string(file.body.size()), enc.attribute("length").value());
  EXPECT_EQ(file.headers["Content-Type"], "audio/mpeg");

  Reply chapters = a.st.get(f.pathOf(item.child("podcast:chapters").attribute("url").value()));
  ASSERT_EQ(chapters.status, 200);
  EXPECT_EQ(chapters.json()["chapters"][0]["title"], "Band - Opening");
  EXPECT_EQ(chapters.json()["chapters"][0]["startTime"], 0);

  // The file carries the new title in its tag too.
  std::string saved = dir + "/episode.mp3";
  std::ofstream(saved, std::ios::binary) << file.body;
  EXPECT_EQ(probeJson(saved)["format"]["tags"]["title"], "Episode <One> & more");
}

TEST(Podcast, UnpublishedNeedsTheTokenOrThePlayKey) {
  if (!haveRecordingTools()) GTEST_SKIP() << "sox, lame or ffprobe missing";
  std::vector<std::string> pieces = quarterSeconds(toneMp3(makeTempDir(), 2));
  Fixture f(pieces);
  OnAir& a = f.a;
  std::string target = "/rec/" + f.second + ".mp3";
  // Entry 0 is the newest show, the same one as f.second in the target, so this size and play key
  // belong to the file being asked for.
  nlohmann::json e = recsOf(a.st, a.token)["recs"][0];
  std::string size = std::to_string(e["size"].get<std::int64_t>());
  std::string key = e["key"];
  struct Case {
    const char* name;
    std::string target;
    HeaderMap headers;
    int status;
    std::string range;  // Content-Range expected, or empty
  };
  // A refused request gets 404, the same status as an unknown id, so the status does not reveal
  // that the recording exists. Range ends are inclusive: bytes 0-99 are 100 bytes. The last byte
  // is at size - 1, so a range that starts at size has nothing to send and gets 416 with the full
  // size.
  std::vector<Case> cases = {
      {"no token", target, {}, 404, ""},
      {"wrong key", target + "?k=" + std::string(24, 'A'), {}, 404, ""},
      {"chapters without token", "/rec/" + f.second + ".chapters.json", {}, 404, ""},
      {"unknown id", "/rec/AAAAAAAA.mp3", {{"X-TVL-Token", a.token}}, 404, ""},
      {"token", target, {{"X-TVL-Token", a.token}}, 200, ""},
      {"play key", target + "?k=" + key, {}, 200, ""},
      {"range", target + "?k=" + key, {{"Range", "bytes=0-99"}}, 206, "bytes 0-99/" + size},
      {"range beyond", target + "?k=" + key, {{"Range", "bytes=" + size + "-"}}, 416, "bytes */" + size},
  };
  for (const Case& c : cases) {
    Reply r = a.st.get(c.target, c.headers);
    EXPECT_EQ(r.status, c.status) << c.name;
    if (!c.range.empty()) EXPECT_EQ(r.headers["Content-Range"], c.range) << c.name;
    if (c.status == 206) EXPECT_EQ(r.body.size(), 100u) << c.name;
    if (c.status == 200) EXPECT_EQ(std::to_string(r.body.size()), size) << c.name;
  }
  // Nothing unpublished in the feed.
  EXPECT_EQ(a.st.get("/podcast.xml").body.find("<item>"), std::string::npos);
}

TEST(Podcast, EditDeleteAndAddToAutoDj) {
  if (!haveRecordingTools()) GTEST_SKIP() << "sox, lame or ffprobe missing";
  std::vector<std::string> pieces = quarterSeconds(toneMp3(makeTempDir(), 2));
  Fixture f(pieces);
  OnAir& a = f.a;

  // The track is checked twice, in the answer to the call and in a separate listing, so an answer
  // that was not followed by a real change would show.
  nlohmann::json adj = a.st.call("recadj", {{"id", f.first}}, a.token);
  ASSERT_EQ(adj["adj"]["tracks"].size(), 1u);
  EXPECT_EQ(a.st.call("adjlist", {}, a.token)["tracks"].size(), 1u);

  nlohmann::json left = a.st.call("recdel", {{"id", f.second}}, a.token);
  ASSERT_EQ(left["recs"].size(), 1u);
  EXPECT_EQ(left["recs"][0]["id"], f.first);
  // Two shows made two files. One left in the folder proves that recdel removes the audio and not
  // just the index entry.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(a.st.dataDir() + "/recordings"),
                          std::filesystem::directory_iterator()),
            1);
  // Deleting the same id again must be refused with a code of its own, and the list asked for
  // without a token must be refused for the missing session.
  Reply gone = a.st.api("recdel", {{"id", f.second}}, a.token);
  EXPECT_EQ(gone.status, 404);
  EXPECT_EQ(gone.json()["code"], "rec_none");
  EXPECT_EQ(a.st.api("recs").json()["code"], "session");

  // The index cannot be written: the answer says so and nothing changes.
  std::filesystem::create_directory(a.st.dataDir() + "/recordings.json.tmp");
  // A folder now sits at the temporary name, and a folder cannot be opened for writing as a file.
  // Unlike read-only permissions, this also stops a test that runs as root.
  Reply failed = a.st.api("recedit", {{"id", f.first}, {"title", "Renamed"}}, a.token);
  EXPECT_EQ(failed.status, 500);
  EXPECT_EQ(failed.json()["code"], "data_write");
  // The first show is the only one left, so it is entry 0. It never had a title, and the refused
  // edit must not show up in the station's own list either.
  EXPECT_EQ(recsOf(a.st, a.token)["recs"][0]["title"], "");
  std::filesystem::remove(a.st.dataDir() + "/recordings.json.tmp");
  // With the folder gone the same edit succeeds, so the failed write left nothing behind that
  // blocks later ones.
  EXPECT_EQ(a.st.call("recedit", {{"id", f.first}, {"title", "Renamed"}}, a.token)["recs"][0]["title"], "Renamed");
}
