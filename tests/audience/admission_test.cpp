/*
 * Drives joining, leaving, moderation and the DJ's listener table through the station's HTTP API,
 * then checks the replies against the register, the settings file or a listener's event stream. A
 * test builds its own station, and the token from setUp() opens the DJ actions. Expiry and
 * listening depend on a clock that moves only when a test advances it. Crowds are planted straight
 * into the register, because joins from a single address are rate limited.
 */
#include <gtest/gtest.h>

#include "audience/events.h"
#include "audience_support.h"
#include "relay/audio_state.h"
#include "audience/listener.h"

using namespace tvltest;

namespace {

// Fills the register in-process with listeners of one status, each joined
// at its own second (later index = newer).
void fill(TestStation& st, int n, const std::string& status, const std::string& prefix) {
  // Ids are the prefix plus the index, so calls on one station need different prefixes. Join times
  // run ahead of the clock: the row with index 150 joins 150 s from now.
  for (int i = 0; i < n; ++i)
    st.registerListener(prefix + std::to_string(i), "k", status, nullptr, st.clock().now() + std::chrono::seconds(i));
}

// With no extras the invitation is good for one use. The check is an EXPECT because gtest's ASSERT
// macros cannot be used in a function that returns a value; after a refusal the test goes on with
// the error code as its invitation.
std::string makeInvite(TestStation& st, const std::string& token, json extra = json::object()) {
  extra["name"] = "Guest";
  Reply r = st.api("invite", extra, token);
  EXPECT_EQ(r.status, 200) << r.body;
  return r.json()["code"];
}

}  // namespace

TEST(AudienceJoin, RefusedBeforeSetup) {
  TestStation st;
  Joined j = join(st, "Ann");
  EXPECT_EQ(j.status, 409);
  EXPECT_EQ(j.body["code"], "not_setup");
  EXPECT_EQ(j.body["error"], "This radio has not been set up yet.");
}

// The table makes 12 joins after the first one without moving the clock, so all 13 stay within the
// 30 an address may make at once.
TEST(AudienceJoin, StatusByApprovalInvitationAndInviteOnly) {
  TestStation st;
  std::string tok = st.setUp();
  std::string used = makeInvite(st, tok);  // one use
  ASSERT_EQ(join(st, "First", used).status, 200);
  std::string expired = makeInvite(st, tok, {{"days", 1}});
  // Three rows join with this one, so it must have no use limit ("uses" 0) and outlast the 25
  // hours that end the one-day invitation.
  std::string valid = makeInvite(st, tok, {{"uses", 0}, {"days", 30}});
  st.clock().advance(std::chrono::hours(25));

  struct Case {
    const char* what;
    bool approval, inviteOnly;
    std::string name, invite;
    int http;
    const char* result;  // status or error code
  } cases[] = {
      {"open station", false, false, "Ann", "", 200, "approved"},
      {"approval mode", true, false, "Ann", "", 200, "pending"},
      {"invitation bypasses approval", true, false, "Ann", valid, 200, "approved"},
      {"invitation in lower case with dashes", true, false, "Ann", "", 200, "approved"},
      {"used-up invitation", false, false, "Ann", used, 403, "invite_bad"},
      {"expired invitation", false, false, "Ann", expired, 403, "invite_bad"},
      {"unknown invitation", false, false, "Ann", "ZZZZZZZZ", 403, "invite_bad"},
      {"invite of only punctuation is none", true, false, "Ann", "--- ", 200, "pending"},
      {"invite-only without invitation", false, true, "Ann", "", 403, "invite_only"},
      {"invite-only with invitation", true, true, "Ann", valid, 200, "approved"},
      {"name check comes before the invitation", false, false, " \t", "ZZZZZZZZ", 400, "name"},
      {"bad invitation before invite-only", false, true, "Ann", "ZZZZZZZZ", 403, "invite_bad"},
  };
  // Lower case and dashes normalise to the same code.
  std::string fancy;
  for (char c : valid) fancy += std::string(1, char(std::tolower(c))) + "-";
  // The row is found by its position, so a row inserted above it must move this index too. A code
  // AB12 would be sent as a-b-1-2-, trailing dash included.
  cases[3].invite = fancy;

  for (const auto& c : cases) {
    // Both switches are set for every row, so no row inherits the mode of the one before it.
    settings(st, tok, {{"approval", c.approval}, {"inviteOnly", c.inviteOnly}});
    Joined j = join(st, c.name, c.invite);
    EXPECT_EQ(j.status, c.http) << c.what << ": " << j.body;
    if (c.http == 200) {
      EXPECT_EQ(j.body["status"], c.result) << c.what;
      EXPECT_EQ(j.id().size(), 8u);
      EXPECT_EQ(j.key().size(), 24u);
    } else {
      EXPECT_EQ(j.body["code"], c.result) << c.what;
    }
  }
}

TEST(AudienceJoin, InvitationUseIsCountedRecordedAndSaved) {
  TestStation st;
  std::string tok = st.setUp();
  std::string code = makeInvite(st, tok, {{"uses", 3}});
  // The escape ends at the t, which is no hex digit, so the name holds one control character. It
  // is dropped and the outer spaces are trimmed.
  Joined j = join(st, "  Bea\x01trice  ", code);
  ASSERT_EQ(j.status, 200);
  withListener(st, j.id(), [&](tvl::Listener& l) {
    EXPECT_EQ(l.Inv, code);
    EXPECT_EQ(l.Name, "Beatrice");
  });
  // The settings file already holds the use.
  auto onDisk = tvl::loadConfigFile(st.dataDir() + "/settings.json");
  // The file is read straight after the join's answer, with no polling, so a save put off until
  // later would fail here.
  ASSERT_TRUE(onDisk);
  EXPECT_EQ(onDisk->Invites.at(code).Used, 1);
}

TEST(AudienceJoin, PendingCapAndRegisterCap) {
  TestStation st;
  std::string tok = st.setUp();
  settings(st, tok, {{"approval", true}});
  std::string code = makeInvite(st, tok, {{"uses", 0}});
  // One real join brings the waiting room to 200 and the next is refused. The invited one still
  // enters because it is approved at once and never waits.
  fill(st, 199, "pending", "p");
  EXPECT_EQ(join(st, "Pending 200").body["status"], "pending");
  Joined busy = join(st, "One too many");
  EXPECT_EQ(busy.status, 429);
  EXPECT_EQ(busy.body["code"], "busy");
  EXPECT_EQ(join(st, "Invited", code).body["status"], "approved");

  // The register itself: up to 20,000 a join still enters, beyond it none.
  int have = int(st.server().audience.listeners.size());
  // The register holds 201 by now: 199 planted, one pending and one invited. Planting 19,799 more
  // makes exactly 20,000, where one join still enters.
  fill(st, 20000 - have, "approved", "a");
  EXPECT_EQ(join(st, "Listener 20001", code).status, 200);
  Joined full = join(st, "Listener 20002", code);
  EXPECT_EQ(full.status, 429);
  EXPECT_EQ(full.body["code"], "server_busy");
  EXPECT_EQ(st.server().audience.listeners.size(), 20001u);
}

TEST(AudienceLeave, NeedsTheRightKeyAndEndsEverything) {
  TestStation st;
  st.setUp();
  Joined j = join(st, "Ann");
  // A wrong key gets the same answer as a right one, so only the register shows that nobody was
  // removed.
  EXPECT_EQ(st.api("leave", {{"id", j.id()}, {"key", "wrong"}}).json(), json({{"ok", true}}));
  EXPECT_EQ(st.api("leave", json::object()).status, 200);
  ASSERT_TRUE(registered(st, j.id()));

  EventStream ev(st, cred(j));
  ASSERT_EQ(ev.next()["t"], "hello");
  // The signal stands in for an open audio stream. The test shares ownership, so it can still be
  // read once the listener's record is gone.
  auto stop = std::make_shared<tvl::Signal>();
  withListener(st, j.id(), [&](tvl::Listener& l) { l.stopStream = stop; });
  EXPECT_EQ(st.api("leave", {{"id", j.id()}, {"key", j.key()}}).json(), json({{"ok", true}}));
  EXPECT_FALSE(registered(st, j.id()));
  EXPECT_TRUE(stop->fired());
  EXPECT_TRUE(ev.waitEnd());
}

TEST(AudienceModeration, DecisionsReachThePageAtOnce) {
  TestStation st;
  std::string tok = st.setUp();
  settings(st, tok, {{"approval", true}});
  Joined j = join(st, "Ann");
  EventStream ev(st, cred(j));
  ASSERT_EQ(ev.next()["me"], "pending");
  auto stop = std::make_shared<tvl::Signal>();
  withListener(st, j.id(), [&](tvl::Listener& l) { l.stopStream = stop; });

  struct Step {
    const char* action;
    const char* status;
    // A fired signal stays fired, so the last approve expects true because of the kick before it;
    // approving ends no stream.
    bool streamsEnded;  // after this step
  } steps[] = {{"approve", "approved", false}, {"reject", "rejected", false}, {"approve", "approved", false},
               {"kick", "kicked", true}, {"approve", "approved", true}};
  for (const auto& step : steps) {
    Reply r = st.api(step.action, {{"id", j.id()}}, tok);
    ASSERT_EQ(r.status, 200) << step.action;
    // Taken with next(), not nextOf(), so any extra event between two decisions fails the test.
    json me = ev.next();
    EXPECT_EQ(me, json({{"t", "me"}, {"status", step.status}})) << step.action;
    EXPECT_EQ(stop->fired(), step.streamsEnded) << step.action;
  }
  EXPECT_TRUE(stop->fired());
  EXPECT_FALSE(withListener(st, j.id(), [](tvl::Listener& l) { return bool(l.stopStream); }));
  EXPECT_TRUE(registered(st, j.id()));

  EXPECT_EQ(st.api("kick", {{"id", "nobody"}}, tok).json()["code"], "no_listener");
  EXPECT_EQ(st.api("approve", {{"id", j.id()}}).json()["code"], "session");
}

TEST(AudienceModeration, ApprovalOffApprovesEveryoneWaiting) {
  TestStation st;
  std::string tok = st.setUp();
  settings(st, tok, {{"approval", true}});
  Joined a = join(st, "Ann"), b = join(st, "Bob");
  // Only Ann has a stream, so her change is seen as an event and Bob's is read from the register.
  EventStream ev(st, cred(a));
  ASSERT_EQ(ev.next()["t"], "hello");
  settings(st, tok, {{"approval", false}});
  EXPECT_EQ(ev.nextOf("me")["status"], "approved");
  EXPECT_EQ(withListener(st, b.id(), [](tvl::Listener& l) { return std::string(tvl::wireName(l.Status)); }), "approved");
}

TEST(AudienceDj, RowsPendingFirstNewestFirstCutAt300) {
  TestStation st;
  std::string tok = st.setUp();
  // The total is 200 approved plus 150 pending; rejected and kicked ones are left out. The cut at
  // 300 keeps all the pending and the newest 150 approved, a199 down to a50.
  fill(st, 200, "approved", "a");
  fill(st, 150, "pending", "p");
  fill(st, 40, "rejected", "r");
  fill(st, 10, "kicked", "k");
  withListener(st, "a150", [](tvl::Listener& l) {
    l.streams = 1;
    l.Inv = "ABC";
  });
  st.clock().advance(std::chrono::seconds(30));
  // Audio flows through the relay (a chunk just now): open streams listen.
  auto audioAt = [&](tvl::SysTime t) {
    // The last-chunk time has its own lock, apart from the station's mu.
    std::unique_lock lk(st.server().audio.audioMu);
    st.server().audio.lastIn = t;
  };
  audioAt(st.clock().now());
  Reply r = st.api("dj", json::object(), tok);
  ASSERT_EQ(r.status, 200);
  json d = r.json();
  EXPECT_EQ(d["total"], 350);
  EXPECT_EQ(d["pending"], 150);
  ASSERT_EQ(d["list"].size(), 300u);
  EXPECT_EQ(d["list"][0]["id"], "p149");
  EXPECT_EQ(d["list"][149]["id"], "p0");
  EXPECT_EQ(d["list"][150]["id"], "a199");
  EXPECT_EQ(d["list"][299]["id"], "a50");
  for (std::size_t i = 1; i < 300; ++i) {
    const json &x = d["list"][i - 1], &y = d["list"][i];
    // Within one status the join times may not rise; where the status changes, the earlier row
    // must be the pending one.
    bool ordered = x["status"] == y["status"] ? x["since"] >= y["since"] : x["status"] == "pending";
    EXPECT_TRUE(ordered) << i;
  }
  EXPECT_EQ(d["maxSetting"], 500);
  EXPECT_EQ(d["receiving"], false);
  EXPECT_EQ(d["port"], st.port());
  EXPECT_EQ(d["tls"], false);
  EXPECT_EQ(d["adjCap"], true);
  EXPECT_EQ(d["tunState"], "off");
  EXPECT_EQ(d["camViewers"], 0);
  EXPECT_EQ(d["configured"], true);  // the status record is its base

  const json* row = nullptr;
  for (const auto& x : d["list"])
    if (x["id"] == "a150") row = &x;
  ASSERT_TRUE(row);
  EXPECT_EQ(*row, json({{"id", "a150"}, {"name", "a150"}, {"status", "approved"},
                        {"since", tvl::unixSeconds(st.clock().now()) - 30 + 150},
                        {"listening", true}, {"inv", true}, {"player", false}}));
  // Asking for the table also stamps the broadcast state's seen time with the current clock.
  EXPECT_EQ(st.server().broadcastState.snapshot().seen, st.clock().now());
  // Nothing on the air for 3 s: an open stream alone is not listening.
  audioAt(st.clock().now() - std::chrono::seconds(3));
  for (const auto& x : st.api("dj", json::object(), tok).json()["list"]) EXPECT_EQ(x["listening"], false) << x["id"];
  EXPECT_EQ(st.api("dj", json::object()).json()["code"], "session");
}

TEST(AudienceDj, CarriesTheAddresses) {
  TestStation st;
  std::string tok = st.setUp();
  st.setRouterFindings("203.0.113.5", "cgnat");
  json d = st.api("dj", json::object(), tok).json();
  EXPECT_EQ(d["ext"], "203.0.113.5");
  EXPECT_EQ(d["upnpNote"], "cgnat");
  EXPECT_EQ(d["lan"], json(st.server().lanAddrs));
  EXPECT_EQ(d["tunCap"], true);
}

TEST(AudienceDj, ReceivingFollowsTheLastChunk) {
  TestStation st;
  std::string tok = st.setUp();
  // One chunk of audio from the console, on air in the current generation.
  Reply live = st.api("live", {{"live", true}}, tok);
  ASSERT_EQ(live.status, 200);
  // The chunk carries the generation number that going live returned, so the live call has to come
  // first.
  HeaderMap h{{"X-TVL-Token", tok},
              {"X-TVL-Gen", std::to_string(live.json()["gen"].get<std::int64_t>())},
              {"Content-Type", "application/octet-stream"}};
  ASSERT_EQ(request(st.port(), "POST", "/api/ingest", "abc", h).status, 200);
  // The limit is exact: 2,999 ms after the chunk the station still counts as receiving, at 3,000
  // ms it does not.
  st.clock().advance(std::chrono::milliseconds(2999));
  EXPECT_EQ(st.api("dj", json::object(), tok).json()["receiving"], true);
  st.clock().advance(std::chrono::milliseconds(1));
  EXPECT_EQ(st.api("dj", json::object(), tok).json()["receiving"], false);
}
