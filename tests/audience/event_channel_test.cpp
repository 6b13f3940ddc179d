#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include "audience/events.h"
#include "station/janitor.h"
#include "audience_support.h"
#include "relay/relay_fixture.h"

using namespace tvltest;

namespace {

// Poll waits and keep-alives pass in real time, so tests shorten them here; advancing the
// station's clock would not.
TestStationOptions quickWaits(std::chrono::milliseconds pollWait = 400ms,
                              std::chrono::milliseconds keepAlive = 20000ms) {
  TestStationOptions o;
  o.timing.pollWait = pollWait;
  o.timing.sseKeepAlive = keepAlive;
  return o;
}

// Sends one event of every kind that goes to approved listeners only, then
// a status change that reaches everyone and marks the end of the batch.
void sendEveryKind(TestStation& st, const std::string& token, const std::string& newTitle) {
  tvl::Server& s = st.server();
  {
    std::lock_guard lk(s.mu);  // on air, as the console's "live" makes it
    s.broadcastState.setLive(true);
  }
  tvl::pushStatus(s.audience);
  ASSERT_EQ(st.api("chat", {{"x", "hi all"}}, token).status, 200);
  st.clock().advance(std::chrono::seconds(41));
  tvl::janitorSweep(s);                          // "end", then a status push
  settings(st, token, {{"mode", "muzik"}});      // "restart", then a status push
  tvl::broadcast(s.audience, {{"t", "cam"}, {"on", true}});
  settings(st, token, {{"title", newTitle}});    // the closing status
}

// Several status events come before the closing one, so the new title is what marks the end. If it
// never arrives, the loop stops when next() times out, and the shorter list fails the caller's
// comparison.
std::vector<std::string> kindsUntilTitle(EventStream& ev, const std::string& title) {
  std::vector<std::string> kinds;
  for (json e = ev.next(); !e.is_null(); e = ev.next()) {
    kinds.push_back(e["t"]);
    if (e["t"] == "status" && e["title"] == title) break;
  }
  return kinds;
}

}  // namespace

// Approval is decided at the moment of joining: Abe joins while it is off and stays approved after
// it is switched on again, while Wes joins with it on and must wait.
TEST(AudienceEvents, StreamFramingHelloAndKindsByStatus) {
  TestStation st;
  std::string tok = st.setUp();
  settings(st, tok, {{"approval", true}});
  Joined pending = join(st, "Pat");
  settings(st, tok, {{"approval", false}});
  Joined approved = join(st, "Abe");
  settings(st, tok, {{"approval", true}});
  Joined waiting = join(st, "Wes");

  // Both streams are open before anything is sent, so the two lists below come from the same
  // batch.
  EventStream a(st, cred(approved)), w(st, cred(waiting));
  ASSERT_EQ(a.status(), 200);
  EXPECT_EQ(a.headers().at("Content-Type"), "text/event-stream; charset=utf-8");
  EXPECT_EQ(a.headers().at("Cache-Control"), "no-store");
  EXPECT_EQ(a.headers().at("X-Accel-Buffering"), "no");
  json hello = a.next();
  EXPECT_EQ(hello["t"], "hello");
  EXPECT_EQ(hello["me"], "approved");
  EXPECT_EQ(hello["status"]["station"], "Test FM");
  EXPECT_EQ(hello["status"]["version"], "1.5.4");
  EXPECT_EQ(a.raw().rfind("data: {", 0), 0u);
  EXPECT_EQ(w.next()["me"], "pending");
  (void)pending;

  sendEveryKind(st, tok, "Night show");
  std::vector<std::string> approvedKinds = kindsUntilTitle(a, "Night show");
  std::vector<std::string> pendingKinds = kindsUntilTitle(w, "Night show");
  EXPECT_EQ(approvedKinds, (std::vector<std::string>{"status", "chat", "end", "status", "restart", "status", "cam", "status"}));
  // The four status events are those for going live, the end, the new mode and the new title. The
  // chat, "end", "restart" and "cam" between them are withheld from a pending listener.
  EXPECT_EQ(pendingKinds, (std::vector<std::string>{"status", "status", "status", "status"}));

  // Once approved, the pending page gets "me" and then everything.
  ASSERT_EQ(st.api("approve", {{"id", waiting.id()}}, tok).status, 200);
  EXPECT_EQ(w.next(), json({{"t", "me"}, {"status", "approved"}}));
  ASSERT_EQ(st.api("chat", {{"x", "welcome"}}, tok).status, 200);
  EXPECT_EQ(w.next(), json({{"t", "chat"}, {"n", "Test FM"}, {"x", "welcome"}, {"dj", true}}));
}

TEST(AudienceEvents, StatusEventCarriesTwelveMembersAndIsSentOnlyOnChange) {
  TestStation st;
  std::string tok = st.setUp();
  Joined j = join(st, "Ann");
  EventStream ev(st, cred(j));
  ASSERT_EQ(ev.next()["t"], "hello");
  tvl::pushStatus(st.server().audience);
  ev.next(300ms);  // the first push may or may not differ from an earlier one
  tvl::pushStatus(st.server().audience);
  tvl::pushStatus(st.server().audience);
  settings(st, tok, {{"title", "Changed"}});
  json e = ev.next();
  ASSERT_EQ(e["t"], "status");
  EXPECT_EQ(e["title"], "Changed");
  std::vector<std::string> keys;
  for (auto it = e.begin(); it != e.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"adj", "cam", "chatOn", "fill", "icon", "listeners", "live", "mode",
                                            "np", "pub", "station", "t", "tagline", "title"}));
  EXPECT_TRUE(ev.next(300ms).is_null());
}

TEST(AudienceEvents, PollFormDeliversTheSameKinds) {
  TestStation st(quickWaits());
  std::string tok = st.setUp();
  Joined j = join(st, "Polly");
  Polled first = poll(st, j, true);
  ASSERT_EQ(first.status, 200);
  ASSERT_EQ(first.kinds(), std::vector<std::string>{"hello"});
  EXPECT_EQ(first.ev()[0]["me"], "approved");

  sendEveryKind(st, tok, "Poll show");
  Polled p = poll(st, j);
  EXPECT_EQ(p.kinds(), (std::vector<std::string>{"status", "chat", "end", "status", "restart", "status", "cam", "status"}));
  EXPECT_EQ(p.body["ok"], true);

  // Nothing queued: the poll waits its full time and answers an empty list.
  auto t0 = std::chrono::steady_clock::now();
  Reply empty = st.get("/api/events?poll=1&" + cred(j));
  auto took = std::chrono::steady_clock::now() - t0;
  EXPECT_EQ(empty.body, "{\"ev\":[],\"ok\":true}\n");
  EXPECT_EQ(empty.headers.at("Cache-Control"), "no-store");
  EXPECT_GE(took, 380ms);

  // What happens after a poll timed out, while no poll waits, is kept for
  // the next one, and the queue takes more than one such event.
  ASSERT_EQ(st.api("chat", {{"x", "between polls"}}, tok).status, 200);
  tvl::broadcast(st.server().audience, {{"t", "cam"}, {"on", false}});
  Polled after = poll(st, j);
  ASSERT_EQ(after.status, 200);
  EXPECT_EQ(after.kinds(), (std::vector<std::string>{"chat", "cam"}));
}

TEST(AudienceEvents, PollQueueHolds128AndAnswersAtMost100) {
  TestStation st(quickWaits(3000ms));
  st.setUp();
  Joined j = join(st, "Polly");
  ASSERT_EQ(poll(st, j, true).kinds(), std::vector<std::string>{"hello"});
  for (int i = 0; i < 150; ++i) tvl::broadcast(st.server().audience, {{"t", "chat"}, {"x", std::to_string(i)}});
  Polled a = poll(st, j);
  ASSERT_EQ(a.ev().size(), 100u);
  EXPECT_EQ(a.ev()[0]["x"], "0");
  auto t0 = std::chrono::steady_clock::now();
  Polled b = poll(st, j);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 1000ms);
  ASSERT_EQ(b.ev().size(), 28u);
  EXPECT_EQ(b.ev()[27]["x"], "127");
  // "first" puts a hello ahead of whatever waits.
  tvl::broadcast(st.server().audience, {{"t", "chat"}, {"x", "later"}});
  EXPECT_EQ(poll(st, j, true).kinds(), (std::vector<std::string>{"hello", "chat"}));
}

TEST(AudienceEvents, BadCredentialIsGone) {
  TestStation st;
  st.setUp();
  Joined j = join(st, "Ann");
  for (std::string q : {"id=" + j.id() + "&key=nope", std::string("id=nobody&key=x"), std::string(""),
                        "poll=1&id=" + j.id() + "&key=nope"}) {
    Reply r = st.get("/api/events?" + q);
    EXPECT_EQ(r.status, 410) << q;
    EXPECT_EQ(r.json(), json({{"ok", false}, {"error", "Your session has ended."}, {"code", "gone"}})) << q;
  }
  // The refused requests named an existing listener, yet none of them left a queue on its record.
  EXPECT_FALSE(withListener(st, j.id(), [](tvl::Listener& l) { return bool(l.events); }));
}

TEST(AudienceEvents, OnlyPollOneIsThePollForm) {
  TestStation st;
  st.setUp();
  Joined j = join(st, "Ann");
  for (const char* v : {"2", "true", ""}) {
    EventStream ev(st, std::string("poll=") + v + "&" + cred(j));
    EXPECT_EQ(ev.headers().at("Content-Type"), "text/event-stream; charset=utf-8") << v;
    EXPECT_EQ(ev.next()["t"], "hello");
  }
}

TEST(AudienceEvents, NewerConnectionReplacesTheOlder) {
  TestStation st(quickWaits(5000ms));
  st.setUp();
  Joined j = join(st, "Ann");

  // Stream replaces stream; the old one's end leaves the new queue alone.
  EventStream one(st, cred(j));
  ASSERT_EQ(one.next()["t"], "hello");
  EventStream two(st, cred(j));
  ASSERT_EQ(two.next()["t"], "hello");
  EXPECT_TRUE(one.waitEnd());
  std::this_thread::sleep_for(100ms);
  tvl::broadcast(st.server().audience, {{"t", "chat"}, {"x", "still here"}});
  EXPECT_EQ(two.next()["x"], "still here");

  // A poll replaces the stream.
  EXPECT_EQ(poll(st, j).kinds(), std::vector<std::string>{"hello"});
  EXPECT_TRUE(two.waitEnd());

  // A stream replaces a waiting poll, which answers at once with nothing.
  Polled waited;
  auto t0 = std::chrono::steady_clock::now();
  std::thread waiter([&] { waited = poll(st, j); });
  std::this_thread::sleep_for(300ms);
  EventStream three(st, cred(j));
  ASSERT_EQ(three.next()["t"], "hello");
  waiter.join();
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 3000ms);
  EXPECT_EQ(waited.status, 200);
  EXPECT_TRUE(waited.ev().empty());
  EXPECT_FALSE(withListener(st, j.id(), [](tvl::Listener& l) { return l.poll; }));

  // Closing the last connection removes its queue.
  three.close();
  for (int i = 0; i < 100 && withListener(st, j.id(), [](tvl::Listener& l) { return bool(l.events); }); ++i)
    std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(withListener(st, j.id(), [](tvl::Listener& l) { return bool(l.events); }));
}

TEST(AudienceEvents, KeepAliveEvery20sCountsAsLife) {
  TestStation st(quickWaits(400ms, 250ms));
  st.setUp();
  Joined j = join(st, "Ann");
  EventStream ev(st, cred(j));
  ASSERT_EQ(ev.next()["t"], "hello");
  st.clock().advance(std::chrono::seconds(100));
  ASSERT_TRUE(ev.waitKeepAlive(2000ms));
  EXPECT_NE(ev.raw().find("\n\n: canli\n\n"), std::string::npos);
  // The station counts the keep-alive as life once its write has ended,
  // which can be a moment after the client has read it.
  auto now = st.clock().now();
  EXPECT_TRUE(eventually([&] { return withListener(st, j.id(), [](tvl::Listener& l) { return l.Seen; }) == now; }));
}

TEST(AudienceEvents, ListenerThatNeverReadsCostsOnlyItsQueue) {
  TestStation st;
  st.setUp();
  Joined deaf = join(st, "Deaf"), quick = join(st, "Quick");
  int fd = openSilentClient(st.port(), "/api/events?" + cred(deaf));
  for (int i = 0; i < 100 && !withListener(st, deaf.id(), [](tvl::Listener& l) { return bool(l.events); }); ++i)
    std::this_thread::sleep_for(20ms);
  EventStream ev(st, cred(quick));
  ASSERT_EQ(ev.next()["t"], "hello");

  // A flood far beyond what the silent client's socket can take: nobody waits.
  std::string big(300, 'x');
  auto t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < 5000; ++i) tvl::broadcast(st.server().audience, {{"t", "chat"}, {"x", big}});
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 3000ms);
  std::this_thread::sleep_for(300ms);
  tvl::broadcast(st.server().audience, {{"t", "chat"}, {"x", "last"}});
  json e;
  while (!(e = ev.next()).is_null() && e["x"] != "last") {
  }
  EXPECT_EQ(e["x"], "last");
  EXPECT_TRUE(withListener(st, deaf.id(), [](tvl::Listener& l) { return l.events && l.events->capacity() == 64; }));

  // Once the silent client goes, its connection and queue go too.
  ::close(fd);
  bool gone = false;
  for (int i = 0; i < 150 && !gone; ++i) {
    std::this_thread::sleep_for(20ms);
    gone = !withListener(st, deaf.id(), [](tvl::Listener& l) { return bool(l.events); });
  }
  EXPECT_TRUE(gone);
}

// A page polls once at a time; one listener id cannot hold more than two
// polls open: each newer one answers the oldest at once, with nothing.
TEST(AudienceEvents, LongPollsOfOneListenerAreBoundedToTwo) {
  TestStation st(quickWaits(std::chrono::minutes(5)));
  st.setUp();
  Joined j = join(st, "Polly");
  ASSERT_EQ(poll(st, j, true).kinds(), std::vector<std::string>{"hello"});

  const std::string request = "GET /api/events?poll=1&" + cred(j) + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
  auto seen = [&] { return withListener(st, j.id(), [](tvl::Listener& l) { return l.Seen; }); };
  std::vector<std::unique_ptr<RawConn>> polls;
  for (int i = 0; i < 6; ++i) {
    // Each poll is seated (it marks the listener seen at the clock's new
    // time) before the next one comes.
    st.clock().advance(1ms);
    polls.push_back(std::make_unique<RawConn>(st.port()));
    ASSERT_TRUE(polls.back()->send(request));
    ASSERT_TRUE(eventually([&] { return seen() == st.clock().now(); })) << i;
    if (i < 2) continue;
    RawConn& oldest = *polls[std::size_t(i - 2)];
    EXPECT_TRUE(oldest.readToClose(10s)) << i;
    EXPECT_NE(oldest.got().find("\r\n\r\n{\"ev\":[],\"ok\":true}\n"), std::string::npos) << oldest.got();
  }
  // The two newest still wait, and the next event goes to one of them.
  tvl::broadcast(st.server().audience, {{"t", "chat"}, {"x", "for the newest"}});
  auto answered = [&](std::size_t i) {
    polls[i]->readUntil([](const std::string& got) { return got.find("\"ok\":true}\n") != std::string::npos; }, 20ms);
    return polls[i]->got().find("for the newest") != std::string::npos;
  };
  EXPECT_TRUE(eventually([&] { return answered(4) || answered(5); }, 5s));
}
