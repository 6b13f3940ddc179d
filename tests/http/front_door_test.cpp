// The route table, the API envelope and the static tree over real HTTP.
#include <gtest/gtest.h>

#include "http/static_files.h"
#include "support/test_station.h"

using namespace tvltest;

namespace {
std::string statusLine(const std::string& raw) { return raw.substr(0, raw.find("\r\n")); }
}  // namespace

TEST(Envelope, MethodsBodiesAndUnknownActions) {
  TestStation st;
  std::string tok = st.setUp();
  // A GET has no parameters but works.
  EXPECT_EQ(st.get("/api/status").json()["configured"], true);
  // A body that is not JSON, or not an object, acts as an empty object.
  for (std::string body : {"not json", "[1,2]", "\"x\"", ""}) {
    Reply r = request(st.port(), "POST", "/api/settings", body, {{"X-TVL-Token", tok}});
    EXPECT_EQ(r.status, 200) << body;
    EXPECT_EQ(r.json()["station"], "Test FM");
  }
  // A body over 100,000 bytes is cut and ignored as invalid JSON.
  std::string big = R"({"station":"Big","pad":")" + std::string(100'000, 'x') + "\"}";
  Reply r = request(st.port(), "POST", "/api/settings", big, {{"X-TVL-Token", tok}});
  EXPECT_EQ(r.json()["station"], "Test FM");
  // Unknown names, including the event channel with a trailing slash.
  for (std::string path : {"/api/nothing", "/api/events/", "/api/", "/api/Status"}) {
    Reply u = st.get(path);
    EXPECT_EQ(u.status, 404) << path;
    EXPECT_EQ(u.body, "{\"code\":\"unknown\",\"error\":\"Unknown request.\",\"ok\":false,\"vars\":null}\n");
    EXPECT_EQ(u.headers["Content-Type"], "application/json; charset=utf-8");
    EXPECT_EQ(u.headers["Cache-Control"], "no-store");
  }
}

TEST(Envelope, RepliesAreSortedAndEscaped) {
  TestStation st;
  std::string tok = st.setUp("correct horse", "<b>&Co</b>");
  Reply r = st.get("/api/status");
  EXPECT_NE(r.body.find("\"station\":\"\\u003cb\\u003e\\u0026Co\\u003c/b\\u003e\""), std::string::npos) << r.body;
  EXPECT_TRUE(r.body.ends_with("}\n"));
  auto a = r.body.find("\"adj\""), v = r.body.find("\"version\"");
  EXPECT_LT(a, v);
}

TEST(FrontDoor, RedirectsForUncleanPaths) {
  TestStation st;
  struct Case {
    std::string path, location;
  } cases[] = {
      {"/api", "/api/"},
      {"/x//y", "/x/y"},
      {"/a/./b/../c?q=1", "/a/c?q=1"},
      {"/assets", "/assets/"},
      {"/api/../console.html", "/console.html"},
      {"//api/status", "/api/status"},
  };
  for (const auto& c : cases) {
    std::string raw = rawExchange(st.port(), "GET " + c.path + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(statusLine(raw), "HTTP/1.1 301 Moved Permanently") << c.path;
    EXPECT_NE(raw.find("Location: " + c.location + "\r\n"), std::string::npos) << raw;
  }
}

TEST(StaticFiles, TypesHeadersRangesListingAndMissing) {
  TestStation st;
  struct Case {
    std::string path, type;
    bool noCache;
  } cases[] = {
      {"/console.html", "text/html; charset=utf-8", true},
      {"/sw.js", "text/javascript; charset=utf-8", false},
      {"/assets/app.css", "text/css; charset=utf-8", false},
      {"/icon-192.png", "image/png", false},
      {"/icon.svg", "image/svg+xml", false},
      {"/assets/LAME-LICENSE.txt", "text/plain; charset=utf-8", false},
      {"/assets/lame.min.js", "text/javascript; charset=utf-8", false},
      {"/assets/qrcode.js", "text/javascript; charset=utf-8", false},
      {"/assets/console/main.js?v=1.5.4", "text/javascript; charset=utf-8", false},
      {"/assets/console/panels.js", "text/javascript; charset=utf-8", false},
  };
  for (const auto& c : cases) {
    Reply r = st.get(c.path);
    EXPECT_EQ(r.status, 200) << c.path;
    EXPECT_EQ(r.headers["Content-Type"], c.type) << c.path;
    EXPECT_EQ(r.headers["X-Content-Type-Options"], "nosniff");
    EXPECT_EQ(r.headers["Referrer-Policy"], "same-origin");
    EXPECT_EQ(r.headers.count("Cache-Control") == 1 && r.headers["Cache-Control"] == "no-cache", c.noCache) << c.path;
    EXPECT_EQ(r.headers.count("Last-Modified"), 0u);
  }
  Reply whole = st.get("/sw.js");
  Reply part = st.get("/sw.js", {{"Range", "bytes=2-5"}});
  EXPECT_EQ(part.status, 206);
  EXPECT_EQ(part.body, whole.body.substr(2, 4));
  EXPECT_EQ(part.headers["Content-Range"], "bytes 2-5/" + std::to_string(whole.body.size()));
  EXPECT_EQ(st.get("/sw.js", {{"Range", "bytes=-3"}}).body, whole.body.substr(whole.body.size() - 3));
  EXPECT_EQ(st.get("/sw.js", {{"Range", "bytes=999999-"}}).status, 416);

  Reply list = st.get("/assets/");
  EXPECT_EQ(list.status, 200);
  for (std::string f : {"app.css", "common.js", "i18n.js", "lame.min.js", "qrcode.js", "LAME-LICENSE.txt"})
    EXPECT_NE(list.body.find(f), std::string::npos) << f;
  // The listing names the files of /assets/ itself, not those of its subfolders.
  EXPECT_EQ(list.body.find("console"), std::string::npos) << list.body;
  EXPECT_EQ(list.body.find("main.js"), std::string::npos);
  EXPECT_NE(st.get("/assets/console/main.js?v=1.5.4").body.find("import "), std::string::npos);
  EXPECT_EQ(tvl::http::contentTypeFor("x/module.mjs"), "text/javascript; charset=utf-8");
  Reply missing = st.get("/nope.html");
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.body, "404 page not found\n");
}

TEST(ListenerPage, SharingTagsCarryTheStation) {
  TestStation st;
  Reply before = st.get("/");
  EXPECT_NE(before.body.find("<title>Tavrilo</title>\n<meta property=\"og:type\" content=\"website\">"),
            std::string::npos);
  EXPECT_NE(before.body.find("content=\"\xE2\x96\xB6 Live radio \xC2\xB7 Canl\xC4\xB1 radyo\""), std::string::npos);
  std::string tok = st.setUp("correct horse", "R&B's");
  {
    std::lock_guard lk(st.server().mu);
    st.server().cfg->Icon = 1700000000;
    st.server().cfg->Tagline = "Soul <all> night";
  }
  Reply r = st.get("/index.html", {{"X-Forwarded-Proto", "https"}, {"Host", "radio.example:8000"}});
  EXPECT_EQ(r.headers["Cache-Control"], "no-cache");
  EXPECT_NE(r.body.find("<title>R&amp;B&#39;s</title>"), std::string::npos);
  EXPECT_NE(r.body.find("<meta property=\"og:url\" content=\"https://radio.example:8000/\">"), std::string::npos) << r.body.substr(0, 800);
  EXPECT_NE(r.body.find("content=\"https://radio.example:8000/api/icon?s=512&amp;v=1700000000\""), std::string::npos);
  EXPECT_NE(r.body.find("<meta name=\"description\" content=\"Soul &lt;all&gt; night\">"), std::string::npos);
  EXPECT_EQ(r.body.find("<title>Tavrilo</title>"), std::string::npos);
}

TEST(Http1, MalformedOversizedKeepAliveAndSlowHeaders) {
  tvl::Timing t = TestStationOptions::fastTiming();
  t.headerTimeout = std::chrono::milliseconds(300);
  TestStation st({"", t});
  EXPECT_EQ(statusLine(rawExchange(st.port(), "GARBAGE\r\n\r\n")), "HTTP/1.1 400 Bad Request");
  std::string huge = "GET / HTTP/1.1\r\nHost: x\r\nX-Big: " + std::string(200'000, 'a') + "\r\n\r\n";
  EXPECT_EQ(statusLine(rawExchange(st.port(), huge)), "HTTP/1.1 431 Request Header Fields Too Large");
  // Two requests on one connection.
  std::string two = rawExchange(st.port(),
                                "GET /api/status HTTP/1.1\r\nHost: x\r\n\r\n"
                                "GET /api/status HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  EXPECT_NE(two.find("HTTP/1.1 200 OK", two.find("HTTP/1.1 200 OK") + 1), std::string::npos);
  // A client that never finishes its headers is cut off.
  auto start = std::chrono::steady_clock::now();
  std::string slow = rawExchange(st.port(), "GET / HTTP/1.1\r\nHost:", std::chrono::milliseconds(5000));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(3000));
  EXPECT_EQ(slow, "");
}
