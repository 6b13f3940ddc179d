// The route table, the API envelope and the static tree over real HTTP.
#include <gtest/gtest.h>

#include "camera/cam_support.h"
#include "relay/relay.h"
#include "http/static_files.h"
#include "support/test_station.h"

using namespace tvltest;

namespace {
}  // namespace

TEST(Envelope, MethodsBodiesAndUnknownActions) {
  TestStation st;
  std::string tok = st.setUp();
  // A GET has no parameters but works.
  EXPECT_EQ(st.get("/api/status").json()["configured"], true);
  // A body that is not JSON, or not an object, acts as an empty object.
  for (std::string body : {"not json", "[1,2]", "\"x\"", ""}) {
    // With no usable members the call changes nothing and returns the current settings, so the
    // name given at setup must come back.
    Reply r = request(st.port(), "POST", "/api/settings", body, {{"X-TVL-Token", tok}});
    EXPECT_EQ(r.status, 200) << body;
    EXPECT_EQ(r.json()["station"], "Test FM");
  }
  // A body over 100,000 bytes is cut and ignored as invalid JSON.
  std::string big = R"({"station":"Big","pad":")" + std::string(100'000, 'x') + "\"}";
  // The whole body would be valid JSON of 100,026 bytes. The cut falls inside or just after the
  // padding and loses the closing brace, so the new station name, though it comes first, must not
  // be applied.
  Reply r = request(st.port(), "POST", "/api/settings", big, {{"X-TVL-Token", tok}});
  EXPECT_EQ(r.json()["station"], "Test FM");
  // Unknown names, including the event channel with a trailing slash.
  for (std::string path : {"/api/nothing", "/api/events/", "/api/", "/api/Status"}) {
    // Action names match exactly, including case: Status is not status, and a trailing slash makes
    // a different name.
    Reply u = st.get(path);
    EXPECT_EQ(u.status, 404) << path;
    // The error envelope is fixed to the byte: sorted keys, vars present as null even when unused,
    // and a final newline.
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
  // The path is decoded before it is cleaned. In /a/./b/../c the dot goes and the double dot
  // removes b, leaving /a/c; in /a/../%2F%2Fevil.example the decoded slashes collapse into one.
  // The query is not decoded: %0d%0a stays in lower case, and only raw characters such as < are
  // escaped.
  struct Case {
    std::string path, location;
  } cases[] = {
      {"/api", "/api/"},
      {"/x//y", "/x/y"},
      {"/a/./b/../c?q=1", "/a/c?q=1"},
      {"/assets", "/assets/"},
      {"/api/../console.html", "/console.html"},
      {"//api/status", "/api/status"},
      // Decoded bytes are escaped again: no header can be smuggled in, and a
      // backslash (which browsers read as a slash) cannot lead off-site.
      {"//%0d%0aSet-Cookie:%20pwn=1", "/%0D%0ASet-Cookie:%20pwn=1"},
      {"/.%2F%5Cevil.example", "/%5Cevil.example"},
      {"/x/..//%5C%5Cevil.example/", "/%5C%5Cevil.example/"},
      {"/a/../%2F%2Fevil.example", "/evil.example"},
      {"/x//%00%7f%25%22%3C%3E%C3%A9?q=%0d%0a", "/x/%00%7F%25%22%3C%3E%C3%A9?q=%0d%0a"},
      {"/x//y?<b>\"", "/x/y?%3Cb%3E%22"},
      {"/x//<script>\xC3\xA9", "/x/%3Cscript%3E%C3%A9"},
  };
  for (const auto& c : cases) {
    // The request is written by hand so that the unclean path reaches the server exactly as
    // listed.
    std::string raw = rawExchange(st.port(), "GET " + c.path + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(statusLine(raw), "HTTP/1.1 301 Moved Permanently") << c.path;
    EXPECT_NE(raw.find("Location: " + c.location + "\r\n"), std::string::npos) << raw;
    std::string head = raw.substr(0, raw.find("\r\n\r\n"));
    // The words Set-Cookie may appear inside the Location value; they would be a header only at
    // the start of a line, hence the leading line feed in the search.
    EXPECT_EQ(head.find("\nSet-Cookie"), std::string::npos) << head;
    // Browsers take a location starting with two slashes as another host, and read a slash and
    // backslash the same way.
    EXPECT_EQ(head.find("Location: //"), std::string::npos) << head;
    EXPECT_EQ(head.find("Location: /\\"), std::string::npos) << head;
    // This searches the body too, since a redirect page that repeats the target could carry the
    // markup.
    EXPECT_EQ(raw.find("<script"), std::string::npos);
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
      {"/assets/promo.js?v=1.5.4", "text/javascript; charset=utf-8", false},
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
  // An end beyond any number is the end of the file; a range that does not
  // parse is no range: the whole file.
  std::string n = std::to_string(whole.body.size());
  struct RangeCase {
    std::string range;
    int status;
    std::string body, contentRange;
  } ranges[] = {
      {"bytes=0-9999999999999999999", 206, whole.body, "bytes 0-" + std::to_string(whole.body.size() - 1) + "/" + n},
      {"bytes=3-99999999999999999999999999", 206, whole.body.substr(3),
       "bytes 3-" + std::to_string(whole.body.size() - 1) + "/" + n},
      {"bytes=-99999999999999999999999999", 206, whole.body, "bytes 0-" + std::to_string(whole.body.size() - 1) + "/" + n},
      {"bytes=a-b", 200, whole.body, ""},
      {"bytes=5-3", 200, whole.body, ""},
      {"bytes=1", 200, whole.body, ""},
      {"items=0-1", 200, whole.body, ""},
      {"bytes=99999999999999999999-", 416, "", "bytes */" + n},
      {"bytes=-0", 416, "", "bytes */" + n},
  };
  for (const auto& c : ranges) {
    Reply r = st.get("/sw.js", {{"Range", c.range}});
    EXPECT_EQ(r.status, c.status) << c.range;
    EXPECT_TRUE(r.body == c.body) << c.range;
    EXPECT_EQ(r.headers["Content-Range"], c.contentRange) << c.range;
  }

  Reply list = st.get("/assets/");
  EXPECT_EQ(list.status, 200);
  for (std::string f : {"app.css", "common.js", "i18n.js", "lame.min.js", "qrcode.js", "promo.js", "LAME-LICENSE.txt"})
    EXPECT_NE(list.body.find(f), std::string::npos) << f;
  // The listing names the files of /assets/ itself, not those of its subfolders.
  EXPECT_EQ(list.body.find("console/"), std::string::npos) << list.body;
  EXPECT_EQ(list.body.find("main.js"), std::string::npos);
  EXPECT_EQ(list.body.find("decide.js"), std::string::npos);
  EXPECT_NE(st.get("/assets/console/main.js?v=1.5.4").body.find("import "), std::string::npos);
  EXPECT_EQ(tvl::http::contentTypeFor("x/module.mjs"), "text/javascript; charset=utf-8");
  Reply missing = st.get("/nope.html");
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.body, "404 page not found\n");
}

// Other sites may frame the embed card (what it is for), and no other page:
// a console or a listener page in someone else's frame could be clicked on
// unseen.
TEST(StaticFiles, OnlyTheEmbedCardMayBeFramedByOtherSites) {
  TestStation st;
  const std::string common = "; object-src 'none'; base-uri 'self'; form-action 'self'";
  struct Case {
    std::string path;
    bool anySite;
  } cases[] = {
      {"/", false},        {"/index.html", false}, {"/console.html", false}, {"/privacy.html", false},
      {"/terms.html", false}, {"/assets/", false},  {"/embed.html", true},
  };
  for (const auto& c : cases) {
    Reply r = st.get(c.path);
    EXPECT_EQ(r.status, 200) << c.path;
    EXPECT_EQ(r.headers["Content-Security-Policy"],
              std::string(c.anySite ? "frame-ancestors *" : "frame-ancestors 'self'") + common)
        << c.path;
    EXPECT_EQ(r.headers.count("X-Frame-Options") ? r.headers["X-Frame-Options"] : "none", c.anySite ? "none" : "SAMEORIGIN")
        << c.path;
  }
}

TEST(ListenerPage, SharingTagsCarryTheStation) {
  TestStation st;
  Reply before = st.get("/");
  EXPECT_NE(before.body.find("<title>Tavrilo</title>\n<meta property=\"og:type\" content=\"website\">"),
            std::string::npos);
  // Until a tagline exists, the description is this default in English and Turkish.
  EXPECT_NE(before.body.find("content=\"\xE2\x96\xB6 Live radio \xC2\xB7 Canl\xC4\xB1 radyo\""), std::string::npos);
  std::string tok = st.setUp("correct horse", "R&B's");
  ASSERT_EQ(st.api("settings", {{"tagline", "Soul <all> night"}}, tok).status, 200);
  st.editSettings([](tvl::Config& c) { c.Icon = 1700000000; });  // as after an upload
  Reply r = st.get("/index.html", {{"X-Forwarded-Proto", "https"}, {"Host", "radio.example:8000"}});
  EXPECT_EQ(r.headers["Cache-Control"], "no-cache");
  EXPECT_NE(r.body.find("<title>R&amp;B&#39;s</title>"), std::string::npos);
  EXPECT_NE(r.body.find("<meta property=\"og:url\" content=\"https://radio.example:8000/\">"), std::string::npos) << r.body.substr(0, 800);
  // The icon's stored number is part of its address, so a new icon gets a new address and an old
  // cached copy is not used. The ampersand is escaped because it stands in an attribute.
  EXPECT_NE(r.body.find("content=\"https://radio.example:8000/api/icon?s=512&amp;v=1700000000\""), std::string::npos);
  EXPECT_NE(r.body.find("<meta name=\"description\" content=\"Soul &lt;all&gt; night\">"), std::string::npos);
  // The default title must be replaced, not left beside the new one.
  EXPECT_EQ(r.body.find("<title>Tavrilo</title>"), std::string::npos);
}

TEST(Http1, MalformedOversizedKeepAliveAndSlowHeaders) {
  tvl::Timing t = TestStationOptions::fastTiming();
  // Shortened so that the unfinished request at the end of this test is cut off quickly.
  t.headerTimeout = std::chrono::milliseconds(300);
  TestStation st({"", t});
  EXPECT_EQ(statusLine(rawExchange(st.port(), "GARBAGE\r\n\r\n")), "HTTP/1.1 400 Bad Request");
  std::string huge = "GET / HTTP/1.1\r\nHost: x\r\nX-Big: " + std::string(200'000, 'a') + "\r\n\r\n";
  EXPECT_EQ(statusLine(rawExchange(st.port(), huge)), "HTTP/1.1 431 Request Header Fields Too Large");
  // Two requests on one connection.
  std::string two = rawExchange(st.port(),
                                "GET /api/status HTTP/1.1\r\nHost: x\r\n\r\n"
                                "GET /api/status HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  // The second search starts one character after the first match, so it succeeds only if both
  // requests were answered. They are sent together, and the second asks for the close that ends
  // the exchange.
  EXPECT_NE(two.find("HTTP/1.1 200 OK", two.find("HTTP/1.1 200 OK") + 1), std::string::npos);
  // A client that never finishes its headers is cut off.
  auto start = std::chrono::steady_clock::now();
  std::string slow = rawExchange(st.port(), "GET / HTTP/1.1\r\nHost:", std::chrono::milliseconds(5000));
  // The client would wait 5 seconds, so ending within 3 shows that the server closed the
  // connection.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(3000));
  // The cut comes without any reply, not even an error status.
  EXPECT_EQ(slow, "");
}

// HEAD is answered with the header alone by every handler, the streaming
// ones included, and the stream it would have opened is gone at once.
TEST(Http1, HeadGetsTheHeaderAloneFromStreams) {
  CamStation c;
  c.onAir();
  Joined v = c.viewer();
  // With a record waiting, a GET would have something to send, so an empty body below comes from
  // HEAD and not from a lack of data.
  ASSERT_EQ(c.upload(keyRec(10, 'k')).status, 200);  // something a viewer would get at once
  struct Case {
    std::string target, type;
  } cases[] = {
      {"/api/events?" + cred(v), "text/event-stream"},
      {CamStation::target(v), "application/octet-stream"},
      {"/canli.mp3?" + cred(v), "audio/mpeg"},
  };
  for (const auto& k : cases) {
    RawConn conn(c.st.port());
    ASSERT_TRUE(conn.send("HEAD " + k.target + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"));
    // True means that the server closed in time; a stream left running would use up the 3 seconds.
    EXPECT_TRUE(conn.readToClose(3s)) << k.target;
    const std::string& raw = conn.got();
    auto end = raw.find("\r\n\r\n");
    ASSERT_NE(end, std::string::npos) << k.target;
    EXPECT_EQ(statusLine(raw), "HTTP/1.1 200 OK") << k.target;
    EXPECT_NE(raw.find(k.type), std::string::npos) << raw;
    // The offset of 4 skips the blank line's CR LF CR LF, and what follows must be nothing.
    EXPECT_EQ(raw.substr(end + 4), "") << k.target;
  }
  // Polled, because the server may drop the viewer slightly after the client sees the close.
  EXPECT_TRUE(eventually([&] { return tvl::camViewers(c.srv()) == 0; }));
}

// No header carries a control character: a station name that holds CR LF
// (from a settings file edited by hand) turns the stream's reply into a 500
// rather than into headers of the name's choosing.
TEST(Http1, HeadersWithControlCharactersAreNeverWritten) {
  CamStation c;
  Joined v = c.viewer();
  c.st.editSettings([](tvl::Config& cfg) { cfg.Station = "Evil\r\nSet-Cookie: pwn=1"; });
  for (std::string method : {"GET", "HEAD"}) {
    RawConn conn(c.st.port());
    ASSERT_TRUE(conn.send(method + " /canli.mp3?" + cred(v) + " HTTP/1.1\r\nHost: x\r\n\r\n"));
    EXPECT_TRUE(conn.readToClose(3s)) << method;
    EXPECT_EQ(statusLine(conn.got()), "HTTP/1.1 500 Internal Server Error") << method;
    EXPECT_EQ(conn.got().find("Set-Cookie"), std::string::npos) << conn.got();
    EXPECT_EQ(conn.got().find("Evil"), std::string::npos) << conn.got();
  }
  EXPECT_TRUE(eventually([&] { return c.srv().relay.activeListeners() == 0; }));
}
