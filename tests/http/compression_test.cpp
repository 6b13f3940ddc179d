// Light pages through real HTTP: every text file of the front-end in the
// form the client accepts (brotli, gzip or as it is), each form decoding to
// the embedded file; versioned assets cacheable for good, every file
// revalidated by its ETag; the listener page, filled in per station and
// address, compressed and revalidated the same way.
#include <gtest/gtest.h>

#include <brotli/decode.h>
#include <zlib.h>

#include "http/embedded.h"
#include "support/h2_client.h"
#include "support/test_station.h"

using namespace tvltest;
using namespace std::chrono_literals;

namespace compression {

// Inflates a whole gzip body held in memory. Failure comes back as the text "(bad)" instead of an
// exception, so a caller's comparison with the expected file fails and prints it.
std::string gunzip(const std::string& in) {
  z_stream z{};
  // 15 is zlib's largest window; adding 16 makes it accept a gzip wrapper only, so a bare zlib
  // stream ends as "(bad)".
  if (inflateInit2(&z, 15 + 16) != Z_OK) return "(bad)";
  std::string out;
  char buf[65536];
  // zlib declares its input pointer non-const but only reads through it, hence the const_cast.
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  z.avail_in = uInt(in.size());
  int rc;
  do {
    // The output buffer is handed over afresh on each pass, while next_in and avail_in keep the
    // position inflate reached.
    z.next_out = reinterpret_cast<Bytef*>(buf);
    z.avail_out = sizeof buf;
    rc = inflate(&z, Z_NO_FLUSH);
    // Only the part just filled is taken: 70000 bytes of output arrive as 65536, then 4464.
    out.append(buf, sizeof buf - z.avail_out);
  } while (rc == Z_OK);
  inflateEnd(&z);
  // Only Z_STREAM_END proves the stream was complete. Input that is empty or cut short makes
  // inflate stop with Z_BUF_ERROR, which ends the loop and gives "(bad)".
  return rc == Z_STREAM_END ? out : "(bad)";
}

// Brotli counterpart of gunzip, with the same "(bad)" on failure. All input is given at once, so
// the loop repeats only for more output; a decoder asking for more input means a truncated body
// and counts as failure.
std::string unbrotli(const std::string& in) {
  BrotliDecoderState* d = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  std::string out;
  const std::uint8_t* next = reinterpret_cast<const std::uint8_t*>(in.data());
  std::size_t avail = in.size();
  BrotliDecoderResult rc;
  do {
    std::uint8_t buf[65536];
    std::uint8_t* o = buf;
    std::size_t room = sizeof buf;
    // The decoder moves next and avail forward itself, so they live outside the loop; o and room
    // are reset to the start of buf on each pass.
    rc = BrotliDecoderDecompressStream(d, &avail, &next, &room, &o, nullptr);
    out.append(reinterpret_cast<char*>(buf), sizeof buf - room);
  } while (rc == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT);
  BrotliDecoderDestroyInstance(d);
  return rc == BROTLI_DECODER_RESULT_SUCCESS ? out : "(bad)";
}

// Undoes whichever coding the reply declares, so one comparison serves all forms. A coding not
// known here yields a text naming it, which then shows up in the failed comparison.
std::string decoded(const Reply& r) {
  auto it = r.headers.find("Content-Encoding");
  if (it == r.headers.end()) return r.body;
  if (it->second == "br") return unbrotli(r.body);
  if (it->second == "gzip") return gunzip(r.body);
  return "(unknown coding " + it->second + ")";
}

// "(none)" keeps an absent header apart from one sent with an empty value.
std::string header(const Reply& r, const std::string& name) {
  auto it = r.headers.find(name);
  return it == r.headers.end() ? "(none)" : it->second;
}

// Decides by suffix which files the tests expect to be compressed; an .png name, for example,
// gives false.
bool textFile(std::string_view name) {
  for (const char* ext : {".html", ".js", ".css", ".svg", ".txt", ".json"})
    if (name.ends_with(ext)) return true;
  return false;
}

}  // namespace compression

using namespace compression;

TEST(Compression, EveryTextFileInEachFormDecodesToTheEmbeddedFile) {
  TestStation st;
  int texts = 0;
  for (const tvl::http::EmbeddedFile& f : tvl::http::embeddedFiles()) {
    if (f.name == "index.html") continue;  // filled in per station: below
    std::string path = "/" + std::string(f.name) + "?v=1.5.4";
    SCOPED_TRACE(path);
    // A set, so two forms sharing one ETag would leave fewer than three entries.
    std::set<std::string> tags;
    for (const char* ae : {"br", "gzip", ""}) {
      HeaderMap h;
      // The empty entry sends no Accept-Encoding header at all, which is a different request from
      // an empty header value.
      if (*ae) h["Accept-Encoding"] = ae;
      Reply r = st.get(path, h);
      ASSERT_EQ(r.status, 200) << ae;
      EXPECT_EQ(decoded(r), f.data) << ae;
      tags.insert(header(r, "ETag"));
      // Other files must arrive uncoded even when the client accepts br or gzip; the checks below
      // apply to text only.
      if (!textFile(f.name)) {
        EXPECT_EQ(header(r, "Content-Encoding"), "(none)");
        continue;
      }
      EXPECT_EQ(header(r, "Vary"), "Accept-Encoding");
      EXPECT_EQ(header(r, "Content-Encoding"), *ae ? ae : "(none)");
      if (*ae) EXPECT_LT(r.body.size(), f.data.size());
    }
    if (textFile(f.name)) {
      ++texts;
      EXPECT_EQ(tags.size(), 3u);  // each form its own validator
    }
  }
  // Keeps the loop from passing on an empty or badly shrunken list of embedded files.
  EXPECT_GE(texts, 20);
}

TEST(Compression, TheFormFollowsAcceptEncoding) {
  TestStation st;
  // The expected choice ignores the size of a weight except for zero, which refuses a coding: br
  // at 0.1 still beats gzip at 1. A "*" stands for codings not named, so "br;q=0, *;q=0.5" leaves
  // gzip.
  const struct {
    const char* header;
    const char* coding;
  } cases[] = {
      {"gzip, deflate, br", "br"},  // brotli first, whatever the order
      {"br;q=0.1, gzip;q=1", "br"},
      {"BR", "br"},
      {"gzip", "gzip"},
      {"br;q=0, gzip", "gzip"},
      {"gzip, br;q=0.000", "gzip"},
      {"*", "br"},
      {"gzip;q=0, *", "br"},
      {"br;q=0, *;q=0.5", "gzip"},
      {"*;q=0", "(none)"},
      {"identity", "(none)"},
      {"deflate, compress", "(none)"},
      {"x-gzip", "(none)"},
      {"", "(none)"},
  };
  const std::string css(tvl::http::findEmbedded("assets/app.css")->data);
  for (const auto& c : cases) {
    Reply r = st.get("/assets/app.css", {{"Accept-Encoding", c.header}});
    EXPECT_EQ(header(r, "Content-Encoding"), c.coding) << c.header;
    EXPECT_EQ(decoded(r), css) << c.header;
  }
  // A range is served from the file as it is.
  Reply part = st.get("/assets/app.css", {{"Accept-Encoding", "br"}, {"Range", "bytes=0-9"}});
  EXPECT_EQ(part.status, 206);
  EXPECT_EQ(header(part, "Content-Encoding"), "(none)");
  // Range ends are inclusive, so bytes 0-9 are ten bytes.
  EXPECT_EQ(part.body, css.substr(0, 10));
  // HEAD says what GET would send.
  Reply head = request(st.port(), "HEAD", "/assets/app.css", "", {{"Accept-Encoding", "gzip"}});
  Reply get = st.get("/assets/app.css", {{"Accept-Encoding", "gzip"}});
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(header(head, "Content-Encoding"), "gzip");
  // The length must be that of the compressed body, not of the file.
  EXPECT_EQ(header(head, "Content-Length"), std::to_string(get.body.size()));
  EXPECT_EQ(head.body, "");
}

TEST(Compression, VersionedAssetsAreKeptForGoodOthersRevalidated) {
  TestStation st;
  const std::string kImmutable = "public, max-age=31536000, immutable";
  EXPECT_EQ(header(st.get("/assets/i18n.js?v=1.5.4"), "Cache-Control"), kImmutable);
  EXPECT_EQ(header(st.get("/assets/console/main.js?v=1.5.4"), "Cache-Control"), kImmutable);
  EXPECT_EQ(header(st.get("/icon-192.png?v=1.5.4"), "Cache-Control"), kImmutable);
  EXPECT_EQ(header(st.get("/assets/i18n.js"), "Cache-Control"), "(none)");
  EXPECT_EQ(header(st.get("/console.html?v=1.5.4"), "Cache-Control"), "no-cache");  // pages never

  Reply first = st.get("/assets/common.js", {{"Accept-Encoding", "gzip"}});
  std::string tag = header(first, "ETag");
  ASSERT_NE(tag, "(none)");
  Reply brForm = st.get("/assets/common.js", {{"Accept-Encoding", "br"}});
  std::string brTag = header(brForm, "ETag");
  // A tag taken from a reply already carries its quotes, while the bare embedded hash needs them
  // added. The W/ row matches because If-None-Match compares weakly.
  const struct {
    std::string ifNoneMatch;
    int status;
  } cases[] = {
      {tag, 304},
      {"W/" + tag, 304},
      {"\"other\", " + brTag, 304},  // any form the client holds
      {"*", 304},
      {"\"other\"", 200},
      {"\"" + std::string(tvl::http::findEmbedded("assets/app.css")->hash) + "\"", 200},  // another file's
  };
  for (const auto& c : cases) {
    Reply r = st.get("/assets/common.js", {{"Accept-Encoding", "gzip"}, {"If-None-Match", c.ifNoneMatch}});
    EXPECT_EQ(r.status, c.status) << c.ifNoneMatch;
    if (c.status == 304) {
      EXPECT_EQ(r.body, "") << c.ifNoneMatch;
      EXPECT_EQ(header(r, "Content-Length"), "(none)") << c.ifNoneMatch;
      // Even when the brotli tag matched, the 304 names the gzip form, the one this request would
      // have received.
      EXPECT_EQ(header(r, "ETag"), tag) << c.ifNoneMatch;
      EXPECT_EQ(header(r, "Vary"), "Accept-Encoding");
    }
  }
  // The connection goes on after a 304 (it has no body to frame).
  std::string two = rawExchange(st.port(),
                                "GET /icon.svg HTTP/1.1\r\nHost: x\r\nIf-None-Match: *\r\n\r\n"
                                "GET /icon.svg HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(statusLine(two), "HTTP/1.1 304 Not Modified");
  // Finding the 200 shows the second request was answered on the same connection.
  EXPECT_NE(two.find("HTTP/1.1 200 OK"), std::string::npos);
}

TEST(Compression, TheListenerPageIsCompressedAndRevalidatedPerAddress) {
  TestStation st;
  st.setUp("correct horse", "R&B Night");
  HeaderMap local{{"Host", "127.0.0.1:8000"}};
  Reply plain = st.get("/", local);
  ASSERT_EQ(plain.status, 200);
  // The ampersand in the station name must be escaped when it is filled into the page.
  EXPECT_NE(plain.body.find("<title>R&amp;B Night</title>"), std::string::npos);
  for (const char* ae : {"br", "gzip"}) {
    HeaderMap h = local;
    h["Accept-Encoding"] = ae;
    Reply r = st.get("/", h);
    EXPECT_EQ(header(r, "Content-Encoding"), ae);
    EXPECT_EQ(decoded(r), plain.body) << ae;
    EXPECT_LT(r.body.size(), plain.body.size() / 2) << ae;
    EXPECT_EQ(header(r, "Cache-Control"), "no-cache");
    h["If-None-Match"] = header(r, "ETag");
    EXPECT_EQ(st.get("/", h).status, 304) << ae;
  }
  // Another address, another page (its sharing tags name it) and validator.
  HeaderMap tunnel{{"Host", "abc.trycloudflare.com"}, {"X-Forwarded-Proto", "https"}, {"Accept-Encoding", "br"},
                   {"If-None-Match", header(plain, "ETag")}};
  // The tag sent is valid for the local address, so a 200 shows that the validator depends on the
  // address too.
  Reply there = st.get("/", tunnel);
  EXPECT_EQ(there.status, 200);
  EXPECT_NE(decoded(there).find("content=\"https://abc.trycloudflare.com/\""), std::string::npos);
  // A renamed station is a new page, whatever the client holds.
  st.call("settings", {{"station", "Jazz Night"}}, st.login());
  local["If-None-Match"] = header(plain, "ETag");
  // Same address and same tag as the first plain reply; only the station name differs, so that
  // alone must change the ETag.
  Reply renamed = st.get("/", local);
  EXPECT_EQ(renamed.status, 200);
  EXPECT_NE(renamed.body.find("<title>Jazz Night</title>"), std::string::npos);
}

TEST(Compression, OverHttp2Too) {
  TestStation st({.tls = true});
  H2Client c(st.port());
  int id = c.request("GET", "/assets/i18n.js?v=1.5.4", nullptr, {{"accept-encoding", "gzip, br"}});
  ASSERT_TRUE(c.pumpUntil([&] { return c.streams()[id].closed; }, 10s));
  const auto& s = c.streams()[id];
  EXPECT_EQ(s.status, 200);
  std::string coding;
  // HTTP/2 field names are lowercase on the wire, so the search uses the lowercase name.
  for (const auto& [k, v] : s.headers)
    if (k == "content-encoding") coding = v;
  EXPECT_EQ(coding, "br");
  EXPECT_EQ(unbrotli(s.body), tvl::http::findEmbedded("assets/i18n.js")->data);
  // A 304 over HTTP/2 carries no length either.
  std::string tag;
  for (const auto& [k, v] : s.headers)
    if (k == "etag") tag = v;
  // Asks for br again, the form the tag was taken from.
  int again = c.request("GET", "/assets/i18n.js?v=1.5.4", nullptr, {{"accept-encoding", "br"}, {"if-none-match", tag}});
  ASSERT_TRUE(c.pumpUntil([&] { return c.streams()[again].closed; }, 10s));
  EXPECT_EQ(c.streams()[again].status, 304);
  for (const auto& [k, v] : c.streams()[again].headers) EXPECT_NE(k, "content-length");
}
