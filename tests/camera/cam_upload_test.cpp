// "/api/camframe" and the "cam" action through real HTTP.
#include <gtest/gtest.h>

#include "station/janitor.h"
#include "cam_support.h"

using namespace tvltest;
using namespace std::chrono_literals;

TEST(CamUpload, RefusalsAndParsing) {
  CamStation c;
  c.onAir();
  Joined j = c.viewer();
  Stream v(c.st.port(), CamStation::target(j));
  ASSERT_EQ(v.status(), 200);

  std::string k = keyRec(40, 'k'), d1 = deltaRec(1, 'a'), d2 = deltaRec(20, 'b');
  std::string big = deltaRec(1'048'576, 'z');
  struct Case {
    const char* what;
    std::string body;
    std::string token;
    int status;
    std::string reply;
    std::string delivered;  // what the viewer gets from this upload
  };
  const std::string ok = "{\"ok\":true,\"on\":true}\n";
  const std::string bad = "{\"error\":\"bad frame\",\"ok\":false}\n";
  std::string noLen = deltaRec(0, 'x');
  std::string tooLong = camRecord(0, 1, 'x');
  tooLong[9] = 0, tooLong[10] = 0x10, tooLong[11] = 0, tooLong[12] = 1;  // 1,048,577
  const std::vector<Case> cases = {
      {"no token", k, "", 401, "{\"code\":\"session\",\"error\":\"Your session has expired.\",\"ok\":false}\n", ""},
      {"unknown token", k, "nope", 401,
       "{\"code\":\"session\",\"error\":\"Your session has expired.\",\"ok\":false}\n", ""},
      {"key, deltas", k + d1 + d2, c.token, 200, ok, k + d1 + d2},
      {"largest payload", big, c.token, 200, ok, big},
      {"stray tail of 13 bytes", d1 + d2 + std::string(13, '\x07'), c.token, 200, ok, d1 + d2},
      {"third record of kind 2", d1 + d2 + camRecord(2, 5, 'q') + d1, c.token, 400, bad, d1 + d2},
      {"length 0", d2 + noLen + d1, c.token, 400, bad, d2},
      {"length over 1 MiB", d1 + tooLong + std::string(20, 'x'), c.token, 400, bad, d1},
      {"record cut short", d1 + deltaRec(30, 'c').substr(0, 20), c.token, 400, bad, d1},
      {"empty body", "", c.token, 200, ok, ""},
  };
  std::string seen;
  for (const auto& cs : cases) {
    SCOPED_TRACE(cs.what);
    Reply r = c.upload(cs.body, cs.token);
    EXPECT_EQ(r.status, cs.status);
    EXPECT_EQ(r.body, cs.reply);
    seen += cs.delivered;
    EXPECT_EQ(v.readAtLeast(seen.size(), 3s).size(), seen.size());
  }
  EXPECT_EQ(v.body(), seen);
  EXPECT_FALSE(v.ended());
}

TEST(CamUpload, BodyIsCutAtFourMiB) {
  CamStation c;
  c.onAir();
  Joined j = c.viewer();
  Stream v(c.st.port(), CamStation::target(j));
  // Three whole records of 1 MiB fit; the fourth is cut with more than 13 of
  // its bytes inside the limit, so the upload is malformed but the first
  // three are taken.
  std::string three = keyRec(1'048'576, 'a') + deltaRec(1'048'576, 'b') + deltaRec(1'048'576, 'c');
  Reply r = c.upload(three + deltaRec(1'048'576, 'd'));
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(v.readAtLeast(three.size(), 5s), three);

  // When fewer than 14 bytes of the cut record lie inside the limit, they
  // are a stray tail: the upload is fine and the records before it go out.
  std::string four = three + deltaRec(4'194'304 - 5 - 13 - std::uint32_t(three.size()), 'e');
  ASSERT_EQ(four.size(), 4'194'304u - 5);
  EXPECT_EQ(c.upload(four + keyRec(500, 'f')).status, 200);
  std::string all = three + four;
  EXPECT_EQ(v.readAtLeast(all.size(), 5s).size(), all.size());
  EXPECT_TRUE(v.body() == all);
}

TEST(CamUpload, OffCameraAnswersOnFalseAndUploadsKeepTheBroadcastAlive) {
  CamStation c;
  ASSERT_EQ(c.live(true).status, 200);
  Reply r = c.upload(keyRec(10, 'k'));
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "{\"ok\":true,\"on\":false}\n");

  // Only pictures for a long while: the broadcast lives on.
  for (int i = 0; i < 3; ++i) {
    c.st.clock().advance(30s);
    EXPECT_EQ(c.upload(keyRec(10, 'k')).status, 200);
    tvl::janitorSweep(c.srv());
  }
  EXPECT_EQ(c.st.api("status").json()["live"], true);
  // A refused upload is no sign of life.
  c.st.clock().advance(30s);
  EXPECT_EQ(c.upload(keyRec(10, 'k'), "nope").status, 401);
  c.st.clock().advance(15s);
  tvl::janitorSweep(c.srv());
  EXPECT_EQ(c.st.api("status").json()["live"], false);
}

TEST(CamAction, OnOnlyWhileLive) {
  CamStation c;
  Joined j = c.viewer();
  EventStream ev(c.st, cred(j));
  ASSERT_EQ(ev.status(), 200);

  Reply noToken = c.st.api("cam", {{"on", true}});
  EXPECT_EQ(noToken.status, 401);
  EXPECT_EQ(noToken.json()["code"], "session");

  Reply offAir = c.cam(true);
  EXPECT_EQ(offAir.status, 200);
  EXPECT_EQ(offAir.body, "{\"cam\":false,\"ok\":true}\n");
  EXPECT_EQ(c.st.api("status").json()["cam"], false);

  ASSERT_EQ(c.live(true).status, 200);
  EXPECT_EQ(c.st.api("status").json()["cam"], false);  // going live leaves it off
  EXPECT_EQ(c.cam(true).json()["cam"], true);
  EXPECT_EQ(c.st.api("status").json()["cam"], true);
  // The first camera event the page sees is this one: the refused switch
  // sent none.
  EXPECT_EQ(ev.nextOf("cam"), (json{{"t", "cam"}, {"on", true}}));

  // "on" of another type counts as false.
  EXPECT_EQ(c.st.api("cam", {{"on", "true"}}, c.token).json()["cam"], false);
  EXPECT_EQ(ev.nextOf("cam"), (json{{"t", "cam"}, {"on", false}}));
}

TEST(CamStats, RateIsZeroForTwoSecondsThenAveraged) {
  CamStation c;
  c.onAir();
  ASSERT_EQ(c.upload(keyRec(49'987, 'k')).status, 200);  // 50,000 bytes with its header
  c.st.clock().advance(2s);
  EXPECT_EQ(c.srv().camera.stats(), (json{{"cam", true}, {"camKbps", 0}}));
  c.st.clock().advance(2s);
  EXPECT_EQ(c.srv().camera.stats(), (json{{"cam", true}, {"camKbps", 100}}));
  ASSERT_EQ(c.cam(false).status, 200);
  EXPECT_EQ(c.srv().camera.stats(), (json{{"cam", false}, {"camKbps", 0}}));
}
