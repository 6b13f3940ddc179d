// "/canli.cam" through real HTTP: the cache, the fan-out, falling behind,
// the ways a viewer stream ends and the refusals.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>

#include "station/janitor.h"
#include "cam_support.h"

using namespace tvltest;
using namespace std::chrono_literals;

TEST(CamStream, ViewersGetTheCachedPicturesThenEveryRecord) {
  CamStation c;
  c.onAir();
  Joined a = c.viewer(), b = c.viewer(), late = c.viewer(), later = c.viewer();
  Stream va(c.st.port(), CamStation::target(a));
  Stream vb(c.st.port(), CamStation::target(b));
  ASSERT_EQ(va.status(), 200);
  EXPECT_EQ(va.headers().at("Content-Type"), "application/octet-stream");
  EXPECT_EQ(va.headers().at("Cache-Control"), "no-store");
  EXPECT_EQ(va.headers().at("X-Accel-Buffering"), "no");
  EXPECT_EQ(va.headers().count("Content-Length"), 0u);

  // Deltas before any key frame are cached nowhere and reach nobody who
  // joined with an empty cache.
  ASSERT_EQ(c.upload(deltaRec(7, 'x')).status, 200);
  std::string gop = keyRec(300, 'K') + deltaRec(50, '1') + deltaRec(60, '2') + deltaRec(70, '3');
  ASSERT_EQ(c.upload(gop).status, 200);
  EXPECT_EQ(va.readAtLeast(gop.size(), 3s), gop);
  EXPECT_EQ(vb.readAtLeast(gop.size(), 3s), gop);

  // A late viewer starts with the key frame and the deltas after it, then
  // gets what follows, like everyone else.
  Stream vl(c.st.port(), CamStation::target(late));
  EXPECT_EQ(vl.readAtLeast(gop.size(), 3s), gop);
  std::string next = deltaRec(80, '4') + keyRec(90, 'L') + deltaRec(10, '5');
  ASSERT_EQ(c.upload(next).status, 200);
  EXPECT_EQ(va.readAtLeast(gop.size() + next.size(), 3s), gop + next);
  EXPECT_EQ(vb.readAtLeast(gop.size() + next.size(), 3s), gop + next);
  EXPECT_EQ(vl.readAtLeast(gop.size() + next.size(), 3s), gop + next);
  EXPECT_EQ(c.srv().camera.viewers(), 3);

  // The cache stops at 240 records; later deltas still reach the viewers.
  // (Uploads of 40 records, read in between, so nobody falls behind.)
  std::string key = keyRec(20, 'M'), deltas;
  std::string all = gop + next;
  for (int part = 0; part < 6; ++part) {
    std::string body = part == 0 ? key : "";
    for (int i = 0; i < 40; ++i) body += deltaRec(5, char('a' + (part * 40 + i) % 26));
    ASSERT_EQ(c.upload(body).status, 200);
    all += body;
    ASSERT_EQ(va.readAtLeast(all.size(), 3s).size(), all.size());
  }
  deltas = all.substr(gop.size() + next.size() + key.size());
  ASSERT_EQ(deltas.size(), 240u * 18);
  EXPECT_TRUE(va.body() == all);
  Stream vn(c.st.port(), CamStation::target(later));
  std::string cached = key + deltas.substr(0, 239 * 18);
  std::string mark = keyRec(6, 'O');
  ASSERT_EQ(c.upload(mark).status, 200);
  vn.readAtLeast(cached.size() + mark.size(), 3s);
  EXPECT_TRUE(vn.body() == cached + mark) << vn.body().size() << " bytes instead of " << cached.size() + mark.size();

  // Switching on again while on empties the cache: newcomers wait for a key.
  ASSERT_EQ(c.cam(true).json()["cam"], true);
  Stream vn2(c.st.port(), CamStation::target(later));
  ASSERT_EQ(vn2.status(), 200);
  std::string after = deltaRec(3, 'd') + keyRec(4, 'N');
  ASSERT_EQ(c.upload(after).status, 200);
  EXPECT_EQ(vn2.readAtLeast(17, 3s), keyRec(4, 'N'));
}

TEST(CamStream, ViewerThatFallsBehindSkipsToTheNextKeyFrame) {
  CamStation c;
  c.onAir();
  Joined fast = c.viewer(), slow = c.viewer();
  Stream vf(c.st.port(), CamStation::target(fast));
  Stream vs(c.st.port(), CamStation::target(slow));  // not read for a while
  ASSERT_EQ(vs.status(), 200);

  // Big key frames fill the slow viewer's socket, small deltas its queue.
  std::string sent = keyRec(10, 'S');
  ASSERT_EQ(c.upload(sent).status, 200);
  ASSERT_EQ(vf.readAtLeast(sent.size(), 5s).size(), sent.size());
  ASSERT_FALSE(c.needsKey(slow.id()));
  int rounds = 0;
  for (; rounds < 400 && !c.needsKey(slow.id()); ++rounds) {
    std::string body = keyRec(256 * 1024, char('A' + rounds % 26));
    for (int i = 0; i < 20; ++i) body += deltaRec(100, char('a' + i));
    ASSERT_EQ(c.upload(body).status, 200);
    sent += body;
    ASSERT_EQ(vf.readAtLeast(sent.size(), 5s).size(), sent.size());
  }
  ASSERT_TRUE(c.needsKey(slow.id())) << "the slow viewer never fell behind";
  // More deltas while it is behind: lost for it, delivered to the other.
  std::string lost;
  for (int i = 0; i < 5; ++i) lost += deltaRec(100, 'x');
  ASSERT_EQ(c.upload(lost).status, 200);
  sent += lost;
  EXPECT_EQ(vf.readAtLeast(sent.size(), 5s).size(), sent.size());
  EXPECT_TRUE(vf.body() == sent);
  EXPECT_EQ(c.srv().camera.viewers(), 2);  // never cut off

  // The slow viewer catches up with what it was given...
  std::size_t had = 0;
  do {
    had = vs.body().size();
    vs.readAtLeast(had + 1, 500ms);
  } while (vs.body().size() > had);
  EXPECT_FALSE(vs.ended());
  // ...and picks up again at the next key frame.
  std::string resume = deltaRec(100, 'y') + keyRec(1000, 'R') + deltaRec(100, 'z');
  ASSERT_EQ(c.upload(resume).status, 200);
  sent += resume;
  EXPECT_EQ(vf.readAtLeast(sent.size(), 5s).size(), sent.size());
  std::string tail = keyRec(1000, 'R') + deltaRec(100, 'z');
  vs.readAtLeast(had + tail.size(), 3s);
  ASSERT_EQ(vs.body().size(), had + tail.size());
  EXPECT_TRUE(vs.body().substr(had) == tail);

  // What it got is the other viewer's sequence with gaps, in order.
  auto got = splitRecords(vs.body()), all = splitRecords(vf.body());
  EXPECT_LT(got.size(), all.size());
  auto it = all.begin();
  for (const auto& r : got) {
    it = std::find(it, all.end(), r);
    ASSERT_NE(it, all.end()) << "a record out of order or never sent";
    ++it;
  }
}

TEST(CamStream, CameraOffEndsEveryViewer) {
  struct Way {
    const char* what;
    std::function<void(CamStation&)> off;
  };
  const std::vector<Way> ways = {
      {"cam action", [](CamStation& c) { EXPECT_EQ(c.cam(false).json()["cam"], false); }},
      {"going off air", [](CamStation& c) { EXPECT_EQ(c.live(false).status, 200); }},
      {"silent console", [](CamStation& c) {
         c.st.clock().advance(41s);
         tvl::janitorSweep(c.srv());
       }},
  };
  for (const auto& w : ways) {
    SCOPED_TRACE(w.what);
    CamStation c;
    c.onAir();
    Joined a = c.viewer(), b = c.viewer();
    EventStream ev(c.st, cred(a));
    ASSERT_EQ(ev.next()["t"], "hello");
    Stream va(c.st.port(), CamStation::target(a));
    Stream vb(c.st.port(), CamStation::target(b));
    ASSERT_EQ(c.upload(keyRec(10, 'k')).status, 200);
    ASSERT_EQ(vb.readAtLeast(23, 3s).size(), 23u);
    w.off(c);
    EXPECT_TRUE(va.waitEnd(3s));
    EXPECT_TRUE(vb.waitEnd(3s));
    EXPECT_EQ(ev.nextOf("cam"), (json{{"t", "cam"}, {"on", false}}));
    EXPECT_EQ(c.st.api("status").json()["cam"], false);
    EXPECT_TRUE(eventually([&] { return c.srv().camera.viewers() == 0; }));
    Reply again = c.st.get(CamStation::target(a));
    EXPECT_EQ(again.status, 404);
    EXPECT_EQ(again.body, "The camera is off.\n");
  }
}

TEST(CamStream, KickAndDepartureEndTheViewer) {
  CamStation c;
  c.onAir();
  Joined kicked = c.viewer(), leaving = c.viewer(), staying = c.viewer();
  Stream vk(c.st.port(), CamStation::target(kicked));
  Stream vl(c.st.port(), CamStation::target(leaving));
  Stream vs(c.st.port(), CamStation::target(staying));
  ASSERT_TRUE(eventually([&] { return c.srv().camera.viewers() == 3; }));

  ASSERT_EQ(c.st.api("kick", {{"id", kicked.id()}}, c.token).status, 200);
  EXPECT_TRUE(vk.waitEnd(3s));
  vl.close();
  EXPECT_TRUE(eventually([&] { return c.srv().camera.viewers() == 1; }));
  ASSERT_EQ(c.upload(keyRec(10, 'k')).status, 200);
  EXPECT_EQ(vs.readAtLeast(23, 3s), keyRec(10, 'k'));
  EXPECT_FALSE(vs.ended());
}

// A viewer whose client has stopped reading, with a record still waiting
// for it, is no viewer any more the moment its stream is ended: it does not
// hold a place under the cap until the write stall (the real 60 s) ends.
TEST(CamStream, AStuckViewerThatIsEndedStopsCountingAtOnce) {
  struct Way {
    const char* what;
    std::function<void(CamStation&, const Joined&)> end;
  };
  const std::vector<Way> ways = {
      {"kick", [](CamStation& c, const Joined& j) {
         EXPECT_EQ(c.st.api("kick", {{"id", j.id()}}, c.token).status, 200);
       }},
      {"camera off", [](CamStation& c, const Joined&) { EXPECT_EQ(c.cam(false).json()["cam"], false); }},
  };
  for (const auto& w : ways) {
    SCOPED_TRACE(w.what);
    CamStation c;
    c.onAir();
    Joined stuck = c.viewer();
    int fd = openSilentClient(c.st.port(), CamStation::target(stuck), 2048);
    ASSERT_TRUE(eventually([&] { return c.srv().camera.viewers() == 1; }));
    // Big key frames fill the kernel's buffers, small deltas the queue: once
    // the queue overflows, a write is surely waiting on the client.
    for (int round = 0; round < 400 && !c.needsKey(stuck.id()); ++round) {
      std::string body = keyRec(256 * 1024, 'K');
      for (int i = 0; i < 20; ++i) body += deltaRec(100, 'd');
      ASSERT_EQ(c.upload(body).status, 200);
    }
    ASSERT_TRUE(c.needsKey(stuck.id())) << "the viewer never fell behind";
    w.end(c, stuck);
    EXPECT_TRUE(eventually([&] { return c.srv().camera.viewers() == 0; }, 2s));
    ::close(fd);
  }
}

TEST(CamStream, RefusalsComeInOrder) {
  CamStation c;
  ASSERT_EQ(c.st.api("settings", {{"maxListeners", 1}}, c.token).status, 200);
  Joined watching = c.viewer(), other = c.viewer();
  ASSERT_EQ(c.st.api("settings", {{"approval", true}}, c.token).status, 200);
  Joined pending = c.viewer();
  ASSERT_EQ(pending.body["status"], "pending");
  std::string wrongKey = watching.key();
  wrongKey[3] ^= 1;

  struct Case {
    const char* what;
    std::string target;
    int status;
    const char* text;
  };
  auto check = [&](const std::vector<Case>& cases) {
    for (const auto& cs : cases) {
      SCOPED_TRACE(cs.what);
      Reply r = c.st.get(cs.target);
      EXPECT_EQ(r.status, cs.status);
      EXPECT_EQ(r.body, cs.text);
      EXPECT_EQ(r.headers["Content-Type"], "text/plain; charset=utf-8");
    }
  };
  // Camera off: the credential and the status still come first.
  check({
      {"no credential", "/canli.cam", 410, "Your session has ended.\n"},
      {"wrong key", "/canli.cam?id=" + watching.id() + "&key=" + wrongKey, 410, "Your session has ended.\n"},
      {"pending", CamStation::target(pending), 403, "Waiting for approval.\n"},
      {"approved, camera off", CamStation::target(watching), 404, "The camera is off.\n"},
  });

  c.onAir();
  Stream open(c.st.port(), CamStation::target(watching));
  ASSERT_EQ(open.status(), 200);
  // At the cap nobody else gets in, the one watching neither.
  check({
      {"wrong key at the cap", "/canli.cam?id=" + other.id() + "&key=" + wrongKey, 410,
       "Your session has ended.\n"},
      {"pending at the cap", CamStation::target(pending), 403, "Waiting for approval.\n"},
      {"another listener", CamStation::target(other), 503, "The broadcast is full.\n"},
      {"a second stream of the viewer", CamStation::target(watching), 503, "The broadcast is full.\n"},
  });

  open.close();
  ASSERT_TRUE(eventually([&] { return c.srv().camera.viewers() == 0; }));
  Stream now(c.st.port(), CamStation::target(other));
  EXPECT_EQ(now.status(), 200);
}
