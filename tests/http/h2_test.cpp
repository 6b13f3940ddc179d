// HTTPS with HTTP/2: the same routes over both protocols, many endless
// streams on one connection, and a stalled stream that costs only itself.
#include <gtest/gtest.h>

#include <cstdio>
#include <thread>

#include "relay/relay.h"
#include "support/h2_client.h"
#include "support/test_station.h"

using namespace tvltest;
using namespace std::chrono_literals;

namespace {
// Only standard output is collected and curl's exit status is dropped, so a failed transfer shows
// up as output that lacks the expected text.
std::string run(const std::string& cmd) {
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  char buf[4096];
  while (std::size_t n = fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  pclose(p);
  return out;
}

struct StreamCred {
  std::string id, key;
};

StreamCred joinAs(TestStation& st, const std::string& name) {
  auto j = st.call("join", {{"name", name}});
  return {j["id"], j["key"]};
}

int listeners(TestStation& st) { return st.call("status")["listeners"]; }
}  // namespace

TEST(Http2, CurlOverBothProtocols) {
  TestStation st({.tls = true});
  // The -w format is written after the body, so the output ends in " 2" or " 1.1", which shows the
  // protocol really negotiated. -k accepts a certificate that curl cannot verify.
  std::string base = "curl -sk --max-time 5 -w ' %{http_version}' https://127.0.0.1:" + std::to_string(st.port());
  for (std::string proto : {"--http2", "--http1.1"}) {
    std::string out = run(base + "/api/status " + proto);
    EXPECT_NE(out.find("\"version\":\"1.5.4\""), std::string::npos) << out;
    EXPECT_TRUE(out.ends_with(proto == "--http2" ? " 2" : " 1.1")) << out;
  }
  std::string page = run(base + "/ --http2");
  EXPECT_NE(page.find("og:url\" content=\"https://127.0.0.1:" + std::to_string(st.port()) + "/\""),
            std::string::npos);
  std::string tok = st.call("setup", {{"password", "correct horse"}})["token"];
  // With the body sent to /dev/null, the output is the status code alone and can be compared
  // whole.
  EXPECT_EQ(run("curl -sk --http2 --max-time 5 -o /dev/null -w '%{http_code}' -X POST -d '{\"live\":true}' "
                "-H 'X-TVL-Token: " + tok + "' https://127.0.0.1:" + std::to_string(st.port()) + "/api/live"),
            "200");
}

TEST(Http2, EndlessStreamsShareOneConnectionAndAStalledOneIsCut) {
  TestStation st({.tls = true});
  std::string tok = st.call("setup", {{"password", "correct horse"}})["token"];
  st.call("live", {{"live", true}}, tok);

  H2Client client(st.port());
  std::vector<int> flowing;
  for (int i = 0; i < 20; ++i) {
    StreamCred l = joinAs(st, "flow" + std::to_string(i));
    flowing.push_back(client.get("/canli.mp3?id=" + l.id + "&key=" + l.key));
  }
  StreamCred slow = joinAs(st, "stalled");
  // The last argument sets this stream apart from the twenty above, yet it shares their
  // connection.
  int stalled = client.get("/canli.mp3?id=" + slow.id + "&key=" + slow.key, true);
  client.pump(300ms);
  EXPECT_EQ(listeners(st), 21);

  // Enough audio to overrun the stalled stream's window (64 KiB), the
  // server's per-stream buffer and the relay's queue of 96 chunks, paced
  // so that the readers that do read keep up.
  std::string posted;
  // 180 chunks of 8000 bytes make 1,440,000 bytes over at least 3.6 s. The letter changes with
  // each chunk (i = 27 gives 'b'), so a lost or swapped chunk shows in the comparison below.
  for (int i = 0; i < 180; ++i) {
    std::string chunk(8000, char('a' + i % 26));
    posted += chunk;
    st.server().relay.ingest(tvl::makeBytes(chunk));
    client.pump(20ms);
  }
  // The stalled stream is left out, since waiting for it would use up the whole deadline.
  auto allIn = [&] {
    for (int id : flowing)
      if (client.streams()[id].body.size() < posted.size()) return false;
    return true;
  };
  // The deadline is fixed once, so a reader that falls behind ends in failed checks after 20 s and
  // not in a hang.
  for (auto until = std::chrono::steady_clock::now() + 20s; !allIn() && std::chrono::steady_clock::now() < until;)
    client.pump(100ms);
  for (int id : flowing) {
    auto& s = client.streams()[id];
    EXPECT_EQ(s.status, 200);
    EXPECT_FALSE(s.closed);
    EXPECT_EQ(s.body.size(), posted.size()) << "stream " << id;
    // Compared inside EXPECT_TRUE so that a mismatch does not print two bodies of over a megabyte.
    EXPECT_TRUE(s.body == posted);
  }
  // A quarter is 360,000 bytes, well above the 65,536 of the window.
  EXPECT_LT(client.streams()[stalled].body.size(), posted.size() / 4);
  // 21 listeners less the stalled one: its place is given up while the connection they share stays
  // open.
  EXPECT_EQ(listeners(st), 20);
  EXPECT_TRUE(client.alive());
}
