// The station icon through real HTTP: serving, "iconset" and "reset".
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "audience/audience_support.h"
#include "png_maker.h"
#include "support/test_station.h"
#include "support/build_paths.h"
#include "support/files.h"

using namespace tvltest;
using namespace std::chrono_literals;

namespace {

// Reads the picture from the source tree, so the tests hold the served bytes against the file
// itself.
std::string builtIn(int size) { return readFile(std::string(tvl::test::kSourceDir) + "/web/icon-" + std::to_string(size) + ".png"); }

const char* kTypeMsg = "Please choose a PNG, JPEG or WebP image.";

}  // namespace

TEST(StationIcon, BuiltInIconsAndCaching) {
  TestStation st;
  struct Case {
    const char* target;
    int size;
    const char* cache;
  };
  // Only an exact s=512 gives the large picture: s=256 falls back to 192, and of two s values the
  // first counts. The long-lived cache header needs a non-empty v; an empty one stays at no-cache,
  // like no v at all.
  const Case cases[] = {
      {"/api/icon", 192, "no-cache"},
      {"/api/icon?s=512", 512, "no-cache"},
      {"/api/icon?s=256", 192, "no-cache"},
      {"/api/icon?s=512&v=1", 512, "public, max-age=31536000, immutable"},
      {"/api/icon?s=192&v=", 192, "no-cache"},
      {"/api/icon?s=512&s=192", 512, "no-cache"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    Reply r = st.get(c.target);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.headers["Content-Type"], "image/png");
    EXPECT_EQ(r.headers["Cache-Control"], c.cache);
    // Comparing inside EXPECT_TRUE keeps a mismatch from printing whole binary pictures.
    EXPECT_TRUE(r.body == builtIn(c.size));
  }
  EXPECT_EQ(st.post("/api/icon?s=512", json::object()).body.size(), builtIn(512).size());  // any method
}

TEST(StationIcon, UploadChangesWhatIsServedAndNamed) {
  TestStation st;
  std::string token = st.setUp();
  Joined j = join(st, "watcher");
  // The stream is opened before the upload, so the status events of both the upload and the later
  // reset arrive on it.
  EventStream ev(st, cred(j));
  ASSERT_EQ(ev.next()["t"], "hello");

  // Different shades as well as sizes, so a mix-up of the two files would show.
  std::string p512 = makePng(512, 512, 0x10), p192 = makePng(192, 192, 0x20);
  // Line breaks inside the base64 text are allowed.
  std::string url512 = pngURL(p512);
  // 22 is the length of "data:image/png;base64,", so the first break falls after 76 base64
  // characters, at 98. Each step is 78 because the two inserted characters have to be skipped as
  // well: the next break goes in at 176.
  for (std::size_t at = 22 + 76; at < url512.size(); at += 78) url512.insert(at, "\r\n");
  st.clock().advance(5s);
  Reply r = st.api("iconset", {{"p512", url512}, {"p192", pngURL(p192)}}, token);
  ASSERT_EQ(r.status, 200) << r.body;
  // The version is the station clock's Unix time at the upload. The equality holds because the
  // test moves that clock only through advance().
  std::int64_t version = st.clock().unixNow();
  EXPECT_EQ(r.json()["icon"], version);
  EXPECT_EQ(r.json()["ok"], true);
  EXPECT_EQ(st.api("status").json()["icon"], version);
  EXPECT_EQ(ev.nextOf("status")["icon"], version);

  std::string v = "&v=" + std::to_string(version);
  EXPECT_TRUE(st.get("/api/icon?s=192" + v).body == p192);
  EXPECT_TRUE(st.get("/api/icon?s=512" + v).body == p512);
  // Both manifests must carry the new version in each icon address. A changed v is a new address,
  // which matters because versioned answers are cached as immutable.
  for (const char* path : {"/manifest.webmanifest", "/console.webmanifest"}) {
    json icons = st.get(path).json()["icons"];
    EXPECT_EQ(icons[0]["src"], "api/icon?s=192" + v);
    EXPECT_EQ(icons[1]["src"], "api/icon?s=512" + v);
    EXPECT_EQ(icons[2]["src"], "api/icon?s=512" + v);
  }
  struct stat sb{};
  ASSERT_EQ(::stat((st.dataDir() + "/icon-512.png").c_str(), &sb), 0);
  EXPECT_EQ(sb.st_mode & 0777, 0644u);
  // A finished upload leaves no temporary file behind.
  EXPECT_FALSE(std::filesystem::exists(st.dataDir() + "/icon-512.png.tmp"));
  // The version is kept in the settings file.
  EXPECT_NE(readFile(st.dataDir() + "/settings.json").find("\"icon\": " + std::to_string(version)), std::string::npos);

  // A reset, even with pictures given, brings the built-in icon back.
  Reply reset = st.api("iconset", {{"reset", true}, {"p512", pngURL(p512)}, {"p192", pngURL(p192)}}, token);
  EXPECT_EQ(reset.status, 200);
  // Version 0 stands for the built-in icon; the manifest links checked below then carry no v.
  EXPECT_EQ(reset.json()["icon"], 0);
  EXPECT_FALSE(std::filesystem::exists(st.dataDir() + "/icon-512.png"));
  EXPECT_FALSE(std::filesystem::exists(st.dataDir() + "/icon-192.png"));
  // With the stored pictures gone, an address that has a v is answered with the built-in icon too.
  EXPECT_TRUE(st.get("/api/icon?s=512&v=1").body == builtIn(512));
  EXPECT_EQ(st.get("/manifest.webmanifest").json()["icons"][0]["src"], "api/icon?s=192");
  EXPECT_EQ(ev.nextOf("status")["icon"], 0);
}

TEST(StationIcon, RefusedUploadsChangeNothing) {
  TestStation st;
  std::string token = st.setUp();
  std::string p512 = makePng(512, 512), p192 = makePng(192, 192);
  ASSERT_EQ(st.api("iconset", {{"p512", pngURL(p512)}, {"p192", pngURL(p192)}}, token).status, 200);
  std::int64_t version = st.api("status").json()["icon"];
  // Time moves on so that a refused upload which still stored a version would store a different
  // number.
  st.clock().advance(10s);

  // The explicit length of 11 keeps the zero bytes inside the literal; without it the string would
  // end before the 0x10.
  std::string jpeg = std::string("\xFF\xD8\xFF\xE0\x00\x10JFIF\x00", 11) + std::string(600, '\x11');
  // A good small picture, used whole where the large one is at fault and damaged where it is
  // itself the fault. The file has 37124 bytes, 12374 groups of three and two left over, so its
  // base64 ends in a single "=" and cutting one character removes all the padding.
  std::string b64 = pngURL(makePng(192, 192, 3));
  std::string oversized = makePng(192, 192);
  // One byte over the size named in the case below. The zeros come after the last chunk, so the
  // header stays right and only the length is wrong.
  oversized.resize(1'500'001, '\0');
  std::string badCrc = makePng(192, 192);
  // The header checksum is at bytes 29 to 32: 8 of signature, 4 of length, 4 of type and 13 of
  // data come before it. Changing byte 30 leaves the dimensions as they were.
  badCrc[30] ^= 1;
  struct Case {
    const char* what;
    json body;
  };
  const std::vector<Case> cases = {
      {"a JPEG data URL", {{"p512", "data:image/jpeg;base64," + base64(jpeg)}, {"p192", b64}}},
      {"JPEG bytes called PNG", {{"p512", pngURL(jpeg)}, {"p192", b64}}},
      {"a 512 picture as the small one", {{"p512", pngURL(p512)}, {"p192", pngURL(p512)}}},
      {"not square", {{"p512", pngURL(p512)}, {"p192", pngURL(makePng(192, 191))}}},
      {"the small one missing", {{"p512", pngURL(p512)}}},
      {"a number instead of text", {{"p512", 5}, {"p192", b64}}},
      {"upper-case prefix", {{"p512", "DATA:image/png;base64," + base64(p512)}, {"p192", b64}}},
      {"base64 without padding", {{"p512", pngURL(p512)}, {"p192", b64.substr(0, b64.size() - 1)}}},
      {"a blank inside the base64", {{"p512", pngURL(p512)}, {"p192", b64.substr(0, 40) + " " + b64.substr(40)}}},
      {"over 1,500,000 bytes", {{"p512", pngURL(p512)}, {"p192", pngURL(oversized)}}},
      {"header checksum wrong", {{"p512", pngURL(p512)}, {"p192", pngURL(badCrc)}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Reply r = st.api("iconset", c.body, token);
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(r.json()["code"], "icon_type");
    EXPECT_EQ(r.json()["error"], kTypeMsg);
    // The pictures and the version of the first, accepted upload must survive each refusal.
    EXPECT_TRUE(readFile(st.dataDir() + "/icon-512.png") == p512);
    EXPECT_TRUE(readFile(st.dataDir() + "/icon-192.png") == p192);
    EXPECT_EQ(st.api("status").json()["icon"], version);
  }
  // Without a session even a reset is refused, and the stored picture stays.
  Reply noToken = st.api("iconset", {{"reset", true}});
  EXPECT_EQ(noToken.status, 401);
  EXPECT_EQ(noToken.json()["code"], "session");
  EXPECT_TRUE(std::filesystem::exists(st.dataDir() + "/icon-512.png"));
}

TEST(StationIcon, WriteFailureIsReportedAndKeepsTheVersion) {
  TestStation st;
  std::string token = st.setUp();
  // A folder where the temporary file would go makes that write fail,
  // whoever runs the test.
  std::filesystem::create_directory(st.dataDir() + "/icon-192.png.tmp");
  std::string p512 = makePng(512, 512), p192 = makePng(192, 192);
  st.clock().advance(3s);
  Reply r = st.api("iconset", {{"p512", pngURL(p512)}, {"p192", pngURL(p192)}}, token);
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(r.json()["code"], "data_write");
  EXPECT_EQ(r.json()["error"], "The program cannot write to its data folder.");
  // No upload had succeeded before, so the version must still be 0 although one of the two files
  // was written.
  EXPECT_EQ(st.api("status").json()["icon"], 0);
  // The large file was written before the small one failed; it stays.
  EXPECT_TRUE(readFile(st.dataDir() + "/icon-512.png") == p512);
  EXPECT_FALSE(std::filesystem::exists(st.dataDir() + "/icon-192.png"));
}
