// HTTP/2 under hostile peers: request bodies read only as far as the route
// asks, the stream cap, the preface and idle deadlines, streams the peer does
// not drain, HEAD, header fields that could break out of their place, and
// header lists beyond the limit (compressed ones that decode to far more
// than was sent among them), and replies whose peers never open their
// windows (the reply budgets).
#include <gtest/gtest.h>
#include <nghttp2/nghttp2.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <fstream>
#include <future>
#include <thread>

#include "http/field_check.h"
#include "http/service.h"
#include "relay/relay.h"
#include "support/h2_client.h"
#include "support/slow_build.h"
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

using SteadyClock = std::chrono::steady_clock;

const std::size_t kHeaderLimit = tvl::http::HttpLimits{}.headerBytes;

// The resident memory of this process, the station's included, from /proc.
std::size_t residentBytes() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmRSS:", 0) == 0) return std::stoul(line.substr(6)) * 1024;
  return 0;
}

// A request's header list as HTTP/2 counts it: every field's name and value
// and 32 bytes, the four pseudo-header fields the client sends included.
std::size_t headerListSize(const std::string& method, const std::string& path, const H2Client::Fields& fields) {
  H2Client::Fields all = {{":method", method}, {":scheme", "https"}, {":authority", "127.0.0.1"}, {":path", path}};
  all.insert(all.end(), fields.begin(), fields.end());
  std::size_t size = 0;
  for (const auto& [name, value] : all) size += name.size() + value.size() + 32;
  return size;
}

// Fields of a few KB that bring a GET's header list to exactly `total`.
H2Client::Fields paddingTo(std::size_t total, const std::string& path) {
  constexpr std::size_t kPiece = 4000, kField = 8 + 32;  // a "x-pad-NN" field without its value
  H2Client::Fields fields;
  std::size_t left = total - headerListSize("GET", path, {});
  for (int i = 0; left > 0; ++i) {
    std::size_t value = left >= kPiece + 2 * kField ? kPiece : left - kField;
    char name[16];
    std::snprintf(name, sizeof name, "x-pad-%02d", i);
    fields.emplace_back(name, std::string(value, 'p'));
    left -= value + kField;
  }
  return fields;
}

// A header block that nghttp2 packs into about 125 KB (a block may take 9
// frames of 16 KB) and that decodes to about 300 MB: eight fields of 3,000
// bytes, then one more sent 100,000 times, every repeat a one-byte reference
// to its entry in the dynamic table.
struct HeaderBomb {
  H2Client::Fields fields;
  RepeatedField repeat;
};
HeaderBomb headerBomb() {
  HeaderBomb b;
  for (int i = 0; i < 8; ++i) b.fields.emplace_back("x-bomb-" + std::to_string(i), std::string(3000, char('a' + i)));
  b.repeat = {"x-bomb", std::string(3000, 'r'), 100'000};
  return b;
}

// A listener on its own HTTP/2 connection, pumped by its own thread, that
// notes the moments at which audio arrived.
class TimedListener {
 public:
  TimedListener(int port, const std::string& target) : client_(port), id_(client_.get(target)) {
    thread_ = std::thread([this] { run(); });
  }
  ~TimedListener() { stop(); }
  // Waits for the first audio; false when none came in time.
  bool waitHeard(std::chrono::milliseconds atMost) {
    return heard_.wait_for(atMost) == std::future_status::ready;
  }
  // Ends the listening; the arrivals are complete after it.
  void stop() {
    if (!thread_.joinable()) return;
    stop_ = true;
    thread_.join();
    stoppedAt_ = SteadyClock::now();
  }
  // The longest wait for audio from `since` until stop(), the wait that
  // stop() cut short included.
  SteadyClock::duration longestGapSince(SteadyClock::time_point since) const {
    SteadyClock::duration longest{};
    SteadyClock::time_point last = since;
    for (auto t : arrivals_) {
      if (t <= since) continue;
      longest = std::max(longest, t - last);
      last = t;
    }
    return std::max(longest, stoppedAt_ - last);
  }

 private:
  void run() {
    std::size_t had = 0;
    while (!stop_) {
      client_.pump(std::chrono::milliseconds(20));
      std::size_t now = client_.streams()[id_].body.size();
      if (now > had) {
        arrivals_.push_back(SteadyClock::now());
        if (arrivals_.size() == 1) firstArrival_.set_value();
      }
      had = now;
    }
  }

  H2Client client_;
  int id_;
  std::vector<SteadyClock::time_point> arrivals_;
  SteadyClock::time_point stoppedAt_;
  std::promise<void> firstArrival_;
  std::future<void> heard_ = firstArrival_.get_future();
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// The console's side of being on air: a chunk of audio every 100 ms.
class PacedSource {
 public:
  explicit PacedSource(tvl::Server& s) : thread_([this, &s] {
    for (int i = 0; !stop_; ++i) {
      s.relay.ingest(tvl::makeBytes(std::string(4000, char('a' + i % 26))));
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }) {}
  ~PacedSource() {
    stop_ = true;
    thread_.join();
  }

 private:
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// A TLS station on air, fed by a paced source, with two approved listeners
// (L0000001 and L0000002); the first one listens, timed, from the start.
struct OnAirOverTls {
  TestStation st{TestStationOptions{.tls = true}};
  std::string token = goLive(st);
  PacedSource source{st.server()};
  TimedListener listener{st.port(), "/canli.mp3?id=L0000001&key=k00000000000000000000001&t=1"};

  static std::string goLive(TestStation& st) {
    std::string token = st.call("setup", {{"password", "correct horse"}})["token"];
    st.call("live", {{"live", true}}, token);
    st.registerListener("L0000001", "k00000000000000000000001", "approved");
    st.registerListener("L0000002", "k00000000000000000000002", "approved");
    return token;
  }
};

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
  int first = client.get("/assets/i18n-console.js");
  client.pumpUntil([&] { return client.streams()[first].closed; }, 5s);
  std::string asset = client.streams()[first].body;
  ASSERT_GT(asset.size(), 300'000u);
  int stalled = client.get("/assets/i18n-console.js", true);
  int sibling = client.get("/assets/i18n-console.js");
  int silent = client.request("POST", "/api/status", bytes("{\"a\":"), {}, true);
  // The sibling is waited for too: on a busy machine it may still be on its
  // way when the other two have been reset.
  client.pumpUntil([&] {
    return client.streams()[stalled].closed && client.streams()[silent].closed && client.streams()[sibling].closed;
  }, 5s);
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
  for (int i = 0; i < 40; ++i) ids.push_back(client.get("/assets/i18n-console.js"));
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

// The limit is announced, a header list of exactly the limit is served (in
// a HEADERS frame and CONTINUATION frames), and one a byte longer has its
// stream reset without a reply; one such stream leaves the connection open.
TEST(Http2Limits, AHeaderListUpToTheLimitIsServedAndOneBeyondItIsReset) {
  ASSERT_EQ(kHeaderLimit, 64u * 1024);  // as HTTP/1.1's head
  TestStation st({.tls = true});
  H2Client client(st.port());
  auto fetch = [&](const H2Client::Fields& fields) {
    int id = client.request("GET", "/api/status", nullptr, fields);
    client.pumpUntil([&] { return client.streams()[id].closed; }, 5s);
    return client.streams()[id];
  };
  auto atLimit = paddingTo(kHeaderLimit, "/api/status");
  ASSERT_EQ(headerListSize("GET", "/api/status", atLimit), kHeaderLimit);
  auto served = fetch(atLimit);
  EXPECT_EQ(served.status, 200);
  EXPECT_NE(served.body.find("\"version\":\"1.5.4\""), std::string::npos);
  EXPECT_EQ(client.serverSetting(NGHTTP2_SETTINGS_MAX_HEADER_LIST_SIZE), kHeaderLimit);

  auto cut = fetch(paddingTo(kHeaderLimit + 1, "/api/status"));
  EXPECT_TRUE(cut.closed);
  EXPECT_EQ(cut.status, 0);
  EXPECT_EQ(cut.error, std::uint32_t(NGHTTP2_ENHANCE_YOUR_CALM));

  EXPECT_EQ(fetch({}).status, 200);
  EXPECT_TRUE(client.alive());
  EXPECT_FALSE(client.goaway());
}

// Header blocks that decode to hundreds of megabytes, held open (POST
// without an end, the event stream): each stream is reset as it crosses the
// limit, before any handler runs, and what it stored is freed; the third on
// one connection closes that connection. The station's memory hardly grows,
// a listener on air hears no gap, and new connections are served.
TEST(Http2Limits, HeaderBombsAreResetFreedAndTheirConnectionClosed) {
  OnAirOverTls air;
  TestStation& st = air.st;
  TimedListener& listener = air.listener;
  ASSERT_TRUE(listener.waitHeard(5s));

  HeaderBomb bomb = headerBomb();
  auto ordinary = [&] {
    H2Client fresh(st.port());
    int id = fresh.get("/api/status");
    fresh.pumpUntil([&] { return fresh.streams()[id].closed; }, 5s);
    return fresh.streams()[id].status;
  };
  ASSERT_EQ(ordinary(), 200);  // what a first connection sets up is in the baseline
  std::size_t before = residentBytes();
  auto attackStart = SteadyClock::now();

  H2Client bomber(st.port());
  std::vector<int> posts;
  for (int i = 0; i < 3; ++i) {
    int id = bomber.request("POST", "/api/status", nullptr, bomb.fields, true, bomb.repeat);
    posts.push_back(id);
    bomber.pumpUntil([&] { return bomber.streams()[id].closed || bomber.goaway(); }, 10s);
  }
  bomber.pumpUntil([&] { return !bomber.alive(); }, 10s);

  H2Client events(st.port());
  std::vector<int> watches;
  for (int i = 0; i < 2; ++i) {
    int id = events.request("GET", "/api/events?id=L0000002&key=k00000000000000000000002", nullptr, bomb.fields,
                            false, bomb.repeat);
    watches.push_back(id);
    events.pumpUntil([&] { return events.streams()[id].closed; }, 10s);
  }
  std::size_t after = residentBytes();
  int served = ordinary();
  listener.stop();
  auto gap = listener.longestGapSince(attackStart);
  std::printf("resident before the bombs %zu MB, after %zu MB; the listener's longest gap %lld ms\n", before >> 20,
              after >> 20, (long long)std::chrono::duration_cast<std::chrono::milliseconds>(gap).count());

  for (int id : {posts[0], posts[1], watches[0], watches[1]}) {
    auto& s = id == watches[0] || id == watches[1] ? events.streams()[id] : bomber.streams()[id];
    EXPECT_TRUE(s.closed) << "stream " << id;
    EXPECT_EQ(s.error, std::uint32_t(NGHTTP2_ENHANCE_YOUR_CALM)) << "stream " << id;
    EXPECT_EQ(s.status, 0) << "stream " << id;
  }
  EXPECT_EQ(bomber.streams()[posts[2]].status, 0);
  EXPECT_TRUE(bomber.goaway());
  EXPECT_EQ(bomber.goawayCode(), std::uint32_t(NGHTTP2_ENHANCE_YOUR_CALM));
  EXPECT_FALSE(bomber.alive());
  EXPECT_TRUE(events.alive());  // two such streams do not close a connection
  EXPECT_LE(after, before + 64u * 1024 * 1024);
  EXPECT_EQ(served, 200);
  EXPECT_LT(gap, 1s * kSlowBuild);
}

// A peer that opens more streams than the cap after it has acknowledged the
// SETTINGS: the stream beyond the cap is refused alone, the others and the
// connection go on, and a stream that ends makes room for a new one.
TEST(Http2Limits, AStreamBeyondTheCapIsRefusedAloneAfterTheSettings) {
  TestStation st({.tls = true});
  H2Client client(st.port(), {.assumedPeerStreams = 1000, .overrunStreamCap = true});
  auto closed = [&](int id) { return [&client, id] { return client.streams()[id].closed; }; };
  ASSERT_TRUE(client.pumpUntil([&] { return client.settingsArrived(); }, 5s));
  // Our acknowledgement went out with that pump, so this reply comes after
  // the server has it: the cap is in force on both sides.
  int first = client.get("/api/status");
  ASSERT_TRUE(client.pumpUntil(closed(first), 5s));

  std::vector<int> held;
  for (int i = 0; i < 128; ++i) held.push_back(client.request("POST", "/api/status", nullptr, {}, true));
  int extra = client.request("POST", "/api/status", nullptr, {}, true);
  EXPECT_TRUE(client.pumpUntil(closed(extra), 5s));
  EXPECT_EQ(client.streams()[extra].error, std::uint32_t(NGHTTP2_REFUSED_STREAM));
  auto openHeld = [&] {
    return std::count_if(held.begin(), held.end(), [&](int id) { return !client.streams()[id].closed; });
  };
  EXPECT_EQ(openHeld(), 128);
  EXPECT_TRUE(client.alive());
  EXPECT_FALSE(client.goaway());

  client.reset(held[0]);
  int next = client.get("/api/status");
  EXPECT_TRUE(client.pumpUntil(closed(next), 5s));
  EXPECT_EQ(client.streams()[next].status, 200);
  EXPECT_EQ(openHeld(), 127);
  EXPECT_TRUE(client.alive());
  EXPECT_FALSE(client.goaway());
}

namespace {

// A connection whose client announces windows of 0 and never opens them:
// the server may send headers, never a byte of a body.
std::unique_ptr<H2Client> zeroWindowClient(int port) {
  return std::make_unique<H2Client>(port, H2Client::Options{.window = 0});
}

// Pumps until every one of the streams has its status or is closed.
bool pumpUntilAnswered(H2Client& c, const std::vector<int>& ids, std::chrono::milliseconds atMost) {
  return c.pumpUntil(
      [&] {
        return std::all_of(ids.begin(), ids.end(),
                           [&](int id) { return c.streams()[id].status != 0 || c.streams()[id].closed; });
      },
      atMost);
}

int countStatus(H2Client& c, const std::vector<int>& ids, int status) {
  return int(std::count_if(ids.begin(), ids.end(), [&](int id) { return c.streams()[id].status == status; }));
}

// An ordinary GET on a fresh connection: the whole reply.
H2Client::StreamInfo fetchFresh(int port, const std::string& path) {
  H2Client fresh(port);
  int id = fresh.get(path);
  fresh.pumpUntil([&] { return fresh.streams()[id].closed; }, 10s);
  return fresh.streams()[id];
}

// 503 without a body, which takes no window: the stream ends at once.
void expectRefusedWithoutBody(H2Client& c, int id) {
  auto& s = c.streams()[id];
  EXPECT_EQ(s.status, 503) << "stream " << id;
  EXPECT_TRUE(s.closed) << "stream " << id;
  EXPECT_EQ(s.body.size(), 0u) << "stream " << id;
  EXPECT_EQ(field(s, "retry-after"), "1") << "stream " << id;
}

const std::string kListenerQuery = "?id=L0000002&key=k00000000000000000000002&t=1";

}  // namespace

// Five connections whose clients never open their windows each open 100
// streams of large replies: the embedded i18n-console.js (sent from the program),
// the listener page (a copy), and the audio stream. The station holds no
// whole copies: its memory hardly grows, a listener on air hears no gap, and
// a new connection is served.
TEST(Http2Limits, ZeroWindowStreamsDoNotPinWholeReplies) {
  OnAirOverTls air;
  TestStation& st = air.st;
  TimedListener& listener = air.listener;
  ASSERT_TRUE(listener.waitHeard(5s));
  std::size_t assetSize = fetchFresh(st.port(), "/assets/i18n-console.js").body.size();
  ASSERT_GT(assetSize, 300'000u);
  ASSERT_EQ(fetchFresh(st.port(), "/").status, 200);  // what a first page sets up is in the baseline
  std::size_t before = residentBytes();
  auto attackStart = SteadyClock::now();

  std::vector<std::unique_ptr<H2Client>> attackers;
  std::vector<std::vector<int>> assets(5), pages(5), streams(5);
  for (int c = 0; c < 5; ++c) {
    attackers.push_back(zeroWindowClient(st.port()));
    for (int i = 0; i < 100; ++i) {
      auto& into = i % 10 == 0 ? pages[c] : i % 10 == 1 ? streams[c] : assets[c];
      std::string path = i % 10 == 0 ? "/" : i % 10 == 1 ? "/canli.mp3" + kListenerQuery : "/assets/i18n-console.js";
      into.push_back(attackers[c]->get(path, true));
    }
  }
  for (int c = 0; c < 5; ++c) {
    std::vector<int> all = assets[c];
    all.insert(all.end(), pages[c].begin(), pages[c].end());
    all.insert(all.end(), streams[c].begin(), streams[c].end());
    EXPECT_TRUE(pumpUntilAnswered(*attackers[c], all, 20s)) << "connection " << c;
  }
  // The audio streams queue what they can meanwhile.
  for (int round = 0; round < 10; ++round)
    for (auto& a : attackers) a->pump(100ms);
  std::size_t after = residentBytes();
  auto served = fetchFresh(st.port(), "/assets/i18n-console.js");
  listener.stop();
  auto gap = listener.longestGapSince(attackStart);
  std::printf("resident before the zero-window streams %zu MB, after %zu MB; the listener's longest gap %lld ms\n",
              before >> 20, after >> 20, (long long)std::chrono::duration_cast<std::chrono::milliseconds>(gap).count());

  for (int c = 0; c < 5; ++c) {
    SCOPED_TRACE("connection " + std::to_string(c));
    EXPECT_TRUE(attackers[c]->alive());
    EXPECT_EQ(countStatus(*attackers[c], assets[c], 200), 80);
    EXPECT_EQ(countStatus(*attackers[c], pages[c], 200), 10);
    EXPECT_EQ(countStatus(*attackers[c], streams[c], 200), 10);
  }
  EXPECT_LE(after, before + 96u * 1024 * 1024);
  EXPECT_EQ(served.status, 200);
  EXPECT_EQ(served.body.size(), assetSize);
  EXPECT_LT(gap, 1s * kSlowBuild);
}

// With small budgets: copied replies beyond a connection's budget, and then
// beyond the server's, are answered 503 without a body; files compiled into
// the program cost nothing and are still served; other connections are
// served, and room that a connection gives back is used again.
TEST(Http2Limits, CopiedRepliesBeyondTheBudgetsAreRefused) {
  // The budgets follow the page's size, whatever the page grows to: three
  // pages fit a connection's budget, six the server's, a seventh not.
  const std::size_t page = [] {
    TestStationOptions p;
    p.tls = true;
    TestStation probe(p);
    return fetchFresh(probe.port(), "/").body.size();
  }();
  const std::size_t kPerConnection = page * 3 + page / 2, kInAll = page * 6 + page / 2;
  TestStationOptions o;
  o.tls = true;
  o.tuneHttp = [&](tvl::http::HttpLimits& l) {
    l.replyBytesPerConnection = kPerConnection;
    l.replyBytesInAll = kInAll;
  };
  TestStation st(o);
  ASSERT_EQ(fetchFresh(st.port(), "/").body.size(), page);

  auto first = zeroWindowClient(st.port());
  std::vector<int> firstPages;
  for (int i = 0; i < 8; ++i) firstPages.push_back(first->get("/", true));
  ASSERT_TRUE(pumpUntilAnswered(*first, firstPages, 10s));
  EXPECT_EQ(countStatus(*first, firstPages, 200), 3);
  for (int id : firstPages)
    if (first->streams()[id].status != 200) expectRefusedWithoutBody(*first, id);
  int asset = first->get("/assets/i18n-console.js", true);
  ASSERT_TRUE(pumpUntilAnswered(*first, {asset}, 10s));
  EXPECT_EQ(first->streams()[asset].status, 200);

  auto second = zeroWindowClient(st.port());
  std::vector<int> secondPages;
  for (int i = 0; i < 8; ++i) secondPages.push_back(second->get("/", true));
  ASSERT_TRUE(pumpUntilAnswered(*second, secondPages, 10s));
  EXPECT_EQ(countStatus(*second, secondPages, 200), 3);

  // The server's budget is spent: a page on a new connection is refused,
  // an embedded file served whole, and the connection goes on.
  H2Client third(st.port());
  int refused = third.get("/");
  int embedded = third.get("/assets/i18n-console.js");
  ASSERT_TRUE(third.pumpUntil([&] { return third.streams()[refused].closed && third.streams()[embedded].closed; },
                              10s));
  expectRefusedWithoutBody(third, refused);
  EXPECT_EQ(third.streams()[embedded].status, 200);
  EXPECT_GT(third.streams()[embedded].body.size(), 300'000u);
  EXPECT_TRUE(third.alive());

  // The first connection lets its pages go: the third is served again.
  for (int id : firstPages)
    if (first->streams()[id].status == 200) first->reset(id);
  int again = 0;
  EXPECT_TRUE(third.pumpUntil(
      [&] {
        first->pump(10ms);
        if (again && !third.streams()[again].closed) return false;
        if (again && third.streams()[again].status == 200) return true;
        again = third.get("/");
        return false;
      },
      10s));
  EXPECT_EQ(third.streams()[again].body.size(), page);
}

// Streamed replies count against their connection's budget: audio streams
// the client does not take fill it, and then a page on the same connection
// is refused while other connections are served; the streams stay open.
TEST(Http2Limits, StreamedRepliesCountAgainstTheConnectionsBudget) {
  TestStationOptions o;
  o.tls = true;
  o.tuneHttp = [](tvl::http::HttpLimits& l) { l.replyBytesPerConnection = 100'000; };
  TestStation st(o);
  std::string token = st.call("setup", {{"password", "correct horse"}})["token"];
  st.call("live", {{"live", true}}, token);
  st.registerListener("L0000002", "k00000000000000000000002", "approved");
  PacedSource source(st.server());

  auto client = zeroWindowClient(st.port());
  std::vector<int> audio;
  for (int i = 0; i < 4; ++i) audio.push_back(client->get("/canli.mp3" + kListenerQuery, true));
  ASSERT_TRUE(pumpUntilAnswered(*client, audio, 10s));
  EXPECT_EQ(countStatus(*client, audio, 200), 4);
  int page = 0;
  EXPECT_TRUE(client->pumpUntil(
      [&] {
        if (page && !client->streams()[page].closed && client->streams()[page].status == 0) return false;
        if (page && client->streams()[page].status == 503) return true;
        if (page) client->reset(page);
        page = client->get("/", true);
        return false;
      },
      20s));
  expectRefusedWithoutBody(*client, page);
  EXPECT_EQ(fetchFresh(st.port(), "/").status, 200);
  for (int id : audio) EXPECT_FALSE(client->streams()[id].closed) << "stream " << id;
  EXPECT_TRUE(client->alive());
}
