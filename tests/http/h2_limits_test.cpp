// HTTP/2 under hostile peers: request bodies read only as far as the route
// asks, the stream cap, the preface and idle deadlines, streams the peer does
// not drain, HEAD, and header fields that could break out of their place.
#include <gtest/gtest.h>
#include <nghttp2/nghttp2.h>

#include <algorithm>
#include <thread>

#include "http/field_check.h"
#include "support/h2_client.h"
#include "support/test_station.h"

using namespace tvltest;
using namespace std::chrono_literals;

namespace {

TestStationOptions tlsWith(std::chrono::milliseconds headerTimeout, std::chrono::milliseconds stall) {
  TestStationOptions o;
  o.tls = true;
  o.timing.headerTimeout = headerTimeout;
  o.timing.streamWriteStall = stall;
  o.timing.bodyReadStall = stall;
  return o;
}

std::shared_ptr<const std::string> bytes(std::string s) { return std::make_shared<const std::string>(std::move(s)); }

std::string field(const H2Client::StreamInfo& s, const std::string& name) {
  for (const auto& [k, v] : s.headers)
    if (k == name) return v;
  return "";
}

}  // namespace

// 64 streams each post 3 MB to an action that reads at most 100,000 bytes:
// each is answered, then reset, and the server never opened its windows for
// more than the action's limit plus one window. A route that asks for more
// still gets all of it.
TEST(Http2Limits, RequestBodiesAreReadOnlyAsFarAsTheRouteAsks) {
  TestStation st({.tls = true});
  std::string token = st.call("setup", {{"password", "correct horse"}})["token"];
  H2Client client(st.port());
  auto big = bytes(std::string(3'000'000, 'x'));
  std::vector<int> ids;
  for (int i = 0; i < 64; ++i) ids.push_back(client.request("POST", "/api/status", big));
  auto allClosed = [&] {
    return std::all_of(ids.begin(), ids.end(), [&](int id) { return client.streams()[id].closed; });
  };
  EXPECT_TRUE(client.pumpUntil(allClosed, 20s));
  std::size_t total = 0;
  for (int id : ids) {
    auto& s = client.streams()[id];
    EXPECT_EQ(s.status, 200) << "stream " << id;
    EXPECT_NE(s.body.find("\"version\":\"1.5.4\""), std::string::npos);
    EXPECT_EQ(s.error, std::uint32_t(NGHTTP2_NO_ERROR));
    EXPECT_LT(s.sent, 256u * 1024) << "stream " << id;
    total += s.sent;
  }
  EXPECT_LT(total, 64u * 256 * 1024);
  ASSERT_TRUE(client.alive());

  // "iconset" reads up to 3,000,000 bytes: a 2.5 MB body arrives whole.
  std::string body = R"({"reset":true,"pad":")" + std::string(2'500'000, 'p') + "\"}";
  int icon = client.request("POST", "/api/iconset", bytes(body), {{"x-tvl-token", token}});
  EXPECT_TRUE(client.pumpUntil([&] { return client.streams()[icon].closed; }, 20s));
  EXPECT_EQ(client.streams()[icon].status, 200) << client.streams()[icon].body;
  EXPECT_EQ(client.streams()[icon].sent, body.size());
  EXPECT_EQ(client.streams()[icon].error, std::uint32_t(NGHTTP2_NO_ERROR));

  // Without a session the same body is read only as far as any other
  // action's, then refused.
  int stranger = client.request("POST", "/api/iconset", bytes(body));
  EXPECT_TRUE(client.pumpUntil([&] { return client.streams()[stranger].closed; }, 20s));
  EXPECT_EQ(client.streams()[stranger].status, 401) << client.streams()[stranger].body;
  EXPECT_LT(client.streams()[stranger].sent, 256u * 1024);
}

// The SETTINGS frame announces the cap; streams opened beyond it before the
// client saw it are refused, and the connection goes on.
TEST(Http2Limits, StreamCapIsAnnouncedAndFurtherStreamsRefused) {
  TestStation st({.tls = true});
  H2Client client(st.port(), {.assumedPeerStreams = 1000});
  std::vector<int> ids;
  for (int i = 0; i < 150; ++i) ids.push_back(client.request("POST", "/api/status", nullptr, {}, true));
  auto refused = [&] {
    return std::count_if(ids.begin(), ids.end(), [&](int id) {
      return client.streams()[id].closed && client.streams()[id].error == NGHTTP2_REFUSED_STREAM;
    });
  };
  client.pumpUntil([&] { return refused() >= 22; }, 5s);
  client.pump(200ms);
  EXPECT_EQ(client.serverSetting(NGHTTP2_SETTINGS_MAX_CONCURRENT_STREAMS), 128u);
  EXPECT_EQ(refused(), 22);
  EXPECT_EQ(std::count_if(ids.begin(), ids.end(), [&](int id) { return client.streams()[id].closed; }), 22);
  EXPECT_TRUE(client.alive());
}

// A connection must show its preface within the header limit, and one
// without open streams is closed after the same time; an open stream keeps
// it.
TEST(Http2Limits, PrefaceAndIdleDeadlines) {
  TestStation st(tlsWith(300ms, 60s));
  struct Case {
    const char* what;
    std::string bytes;
  };
  const Case cases[] = {
      {"nothing", ""},
      {"a piece of the preface", "PRI * HTTP/2.0\r\n"},
      {"the preface without SETTINGS", "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto closed = h2ClosedAfter(st.port(), c.bytes, 3s);
    ASSERT_TRUE(closed.has_value());
    EXPECT_GE(*closed, 250ms);
    EXPECT_LT(*closed, 2s);
  }

  H2Client idle(st.port());
  idle.pump(1500ms);
  EXPECT_TRUE(idle.goaway());
  EXPECT_FALSE(idle.alive());

  H2Client busy(st.port());
  int held = busy.request("POST", "/api/status", nullptr, {}, true);
  busy.pump(1000ms);
  EXPECT_TRUE(busy.alive());
  EXPECT_FALSE(busy.goaway());
  EXPECT_FALSE(busy.streams()[held].closed);
  busy.reset(held);
  busy.pump(1500ms);
  EXPECT_TRUE(busy.goaway());
  EXPECT_FALSE(busy.alive());
}

// A stream whose reply the peer does not take, or whose body the peer does
// not send, is reset after the stall time; its sibling streams go on.
TEST(Http2Limits, AStreamThePeerDoesNotDrainIsResetAndItsSiblingsGoOn) {
  TestStation st(tlsWith(15s, 400ms));
  H2Client client(st.port());
  int first = client.get("/assets/i18n.js");
  client.pumpUntil([&] { return client.streams()[first].closed; }, 5s);
  std::string asset = client.streams()[first].body;
  ASSERT_GT(asset.size(), 300'000u);
  int stalled = client.get("/assets/i18n.js", true);
  int sibling = client.get("/assets/i18n.js");
  int silent = client.request("POST", "/api/status", bytes("{\"a\":"), {}, true);
  client.pumpUntil([&] { return client.streams()[stalled].closed && client.streams()[silent].closed; }, 5s);
  auto& s = client.streams()[stalled];
  EXPECT_TRUE(s.closed);
  EXPECT_EQ(s.error, std::uint32_t(NGHTTP2_CANCEL));
  EXPECT_LT(s.body.size(), asset.size());
  EXPECT_TRUE(client.streams()[silent].closed);
  EXPECT_EQ(client.streams()[silent].error, std::uint32_t(NGHTTP2_CANCEL));
  EXPECT_EQ(client.streams()[sibling].status, 200);
  EXPECT_TRUE(client.streams()[sibling].body == asset);

  int after = client.get("/api/status");
  EXPECT_TRUE(client.pumpUntil([&] { return client.streams()[after].closed; }, 5s));
  EXPECT_EQ(client.streams()[after].status, 200);
  EXPECT_TRUE(client.alive());
}

// A client that stops reading its socket altogether, with windows wide
// open: once the server's writes make no progress for the stall time, the
// connection is closed rather than held.
TEST(Http2Limits, AConnectionThatTakesNothingIsClosedAfterTheStall) {
  TestStation st(tlsWith(15s, 400ms));
  H2Client client(st.port(), {.window = 1 << 30});
  client.pump(200ms);  // SETTINGS both ways
  std::vector<int> ids;
  for (int i = 0; i < 40; ++i) ids.push_back(client.get("/assets/i18n.js"));
  std::this_thread::sleep_for(3s);  // takes nothing: the server's writes stall
  client.pumpUntil([&] { return !client.alive(); }, 10s);
  EXPECT_FALSE(client.alive());
  std::size_t whole = std::count_if(ids.begin(), ids.end(), [&](int id) {
    return client.streams()[id].status == 200 && client.streams()[id].closed && client.streams()[id].error == 0;
  });
  EXPECT_LT(whole, ids.size());
}

// HEAD gets the headers of an endless reply and no body, and the stream ends.
TEST(Http2Limits, HeadOnAnEndlessStreamEndsAfterTheHeaders) {
  TestStation st({.tls = true});
  st.call("setup", {{"password", "correct horse"}});
  auto j = st.call("join", {{"name", "head"}});
  std::string id = j["id"], key = j["key"];
  H2Client client(st.port());
  int head = client.request("HEAD", "/api/events?id=" + id + "&key=" + key);
  EXPECT_TRUE(client.pumpUntil([&] { return client.streams()[head].closed; }, 3s));
  EXPECT_EQ(client.streams()[head].status, 200);
  EXPECT_EQ(field(client.streams()[head], "content-type"), "text/event-stream; charset=utf-8");
  EXPECT_EQ(client.streams()[head].body, "");
  EXPECT_EQ(client.streams()[head].error, std::uint32_t(NGHTTP2_NO_ERROR));
}

TEST(Http2Limits, HeaderFieldsWithControlCharactersNeverGoOut) {
  using namespace tvl::http;
  struct Case {
    std::string name, value;
    bool ok;
  };
  const Case cases[] = {
      {"location", "/a/b?c=d", true},
      {"icy-name", "Radio \xc3\xa7 \t FM", true},
      {"location", "/\r\nset-cookie: pwn=1", false},
      {"location", "/\nx", false},
      {"location", "/\rx", false},
      {"x-a", std::string("a\0b", 3), false},
      {"x-a", "a\x7f", false},
      {"x-a", "a\x1b[0m", false},
      {"bad name", "v", false},
      {"bad:name", "v", false},
      {"", "v", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name + " = " + c.value);
    EXPECT_EQ(fieldNameOk(c.name) && fieldValueOk(c.value), c.ok);
  }
  EXPECT_EQ(trimField(" \ta b\t "), "a b");

  // Through the server: whatever a path makes of a redirect, the reply
  // arrives whole and carries no control character in any field.
  TestStation st({.tls = true});
  H2Client client(st.port());
  int id = client.get("//%0d%0aSet-Cookie:%20pwn=1");
  EXPECT_TRUE(client.pumpUntil([&] { return client.streams()[id].closed; }, 3s));
  auto& s = client.streams()[id];
  EXPECT_EQ(s.error, std::uint32_t(NGHTTP2_NO_ERROR));
  EXPECT_NE(s.status, 0);
  for (const auto& [k, v] : s.headers) {
    EXPECT_NE(k, "set-cookie");
    EXPECT_TRUE(fieldValueOk(v)) << k;
  }
}
