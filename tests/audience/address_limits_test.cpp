// What one client address may do to the audience: joins, waiting for
// approval, chat, and coming back after a kick. 127.0.0.2 plays the other
// address beside the tests' usual 127.0.0.1.
#include <gtest/gtest.h>

#include <map>

#include "audience_support.h"

using namespace tvltest;
using std::chrono::milliseconds;

namespace {

constexpr const char* kOther = "127.0.0.2";

Joined joinFrom(const char* ip, TestStation& st, const std::string& name) {
  FromAddress from(ip);
  return join(st, name);
}

// n joins from ip, one after the other: how many ended how ("200 approved",
// "429 slow", ...).
std::map<std::string, int> joinsFrom(const char* ip, TestStation& st, int n) {
  FromAddress from(ip);
  std::map<std::string, int> out;
  for (int i = 0; i < n; ++i) {
    Joined j = join(st, "Bot " + std::to_string(i));
    ++out[std::to_string(j.status) + " " + j.body.value(j.status == 200 ? "status" : "code", "")];
  }
  return out;
}

Reply sayFrom(const char* ip, TestStation& st, const Joined& j, const std::string& x) {
  FromAddress from(ip);
  return st.api("chat", {{"id", j.id()}, {"key", j.key()}, {"x", x}});
}

std::size_t registerSize(TestStation& st) {
  std::lock_guard lk(st.server().mu);
  return st.server().audience.listeners.size();
}

}  // namespace

TEST(AudienceAddressLimits, JoinFloodSpendsOnlyItsOwnAddress) {
  TestStation st;
  st.setUp();
  auto flood = joinsFrom(kOther, st, 200);
  // 30 at once, then one at a time as the clock moves.
  EXPECT_EQ(flood, (std::map<std::string, int>{{"200 approved", 30}, {"429 slow", 170}}));
  EXPECT_EQ(registerSize(st), 30u);

  Joined ann = join(st, "Ann");  // from 127.0.0.1
  EXPECT_EQ(ann.status, 200) << ann.body;
  EXPECT_EQ(ann.body["status"], "approved");

  st.clock().advance(milliseconds(1999));
  EXPECT_EQ(joinFrom(kOther, st, "Bot").status, 429);
  st.clock().advance(milliseconds(1));
  EXPECT_EQ(joinFrom(kOther, st, "Bot").status, 200);
  EXPECT_EQ(joinFrom(kOther, st, "Bot").status, 429);
}

TEST(AudienceAddressLimits, WaitingRoomHoldsTenPerAddress) {
  TestStation st;
  std::string tok = st.setUp();
  settings(st, tok, {{"approval", true}});
  auto flood = joinsFrom(kOther, st, 200);
  EXPECT_EQ(flood, (std::map<std::string, int>{{"200 pending", 10}, {"429 busy", 20}, {"429 slow", 170}}));

  st.clock().advance(std::chrono::seconds(1));
  Joined ann = join(st, "Ann");
  ASSERT_EQ(ann.status, 200) << ann.body;
  EXPECT_EQ(ann.body["status"], "pending");
  json d = st.api("dj", json::object(), tok).json();
  EXPECT_EQ(d["pending"], 11);
  ASSERT_EQ(d["list"].size(), 11u);
  EXPECT_EQ(d["list"][0]["id"], ann.id());  // newest first

  // An approved one makes room for one more of that address.
  st.clock().advance(milliseconds(2000));
  ASSERT_EQ(st.api("approve", {{"id", d["list"][1]["id"]}}, tok).status, 200);
  EXPECT_EQ(joinFrom(kOther, st, "Bot").body["status"], "pending");
}

TEST(AudienceAddressLimits, ChatRateIsPerAddress) {
  TestStation st;
  st.setUp();
  std::vector<Joined> bots;
  {
    FromAddress from(kOther);
    for (int i = 0; i < 25; ++i) bots.push_back(join(st, "Bot " + std::to_string(i)));
  }
  // Each bot's first message: the address's budget of 20 runs out.
  for (int i = 0; i < 25; ++i) {
    Reply r = sayFrom(kOther, st, bots[std::size_t(i)], "spam");
    EXPECT_EQ(r.status, i < 20 ? 200 : 429) << i;
    if (r.status == 429) EXPECT_EQ(r.json()["code"], "slow");
  }
  Joined ann = join(st, "Ann");
  EXPECT_EQ(st.api("chat", {{"id", ann.id()}, {"key", ann.key()}, {"x", "hello"}}).status, 200);

  // One more message a second for the flooding address.
  st.clock().advance(milliseconds(999));
  EXPECT_EQ(sayFrom(kOther, st, bots[20], "spam").status, 429);
  st.clock().advance(milliseconds(1));
  EXPECT_EQ(sayFrom(kOther, st, bots[20], "spam").status, 200);
  EXPECT_EQ(sayFrom(kOther, st, bots[21], "spam").status, 429);
}

TEST(AudienceAddressLimits, KickKeepsTheAddressOutForFiveMinutes) {
  TestStation st;
  std::string tok = st.setUp();
  Joined pest = joinFrom(kOther, st, "Pest");
  ASSERT_EQ(pest.status, 200);
  ASSERT_EQ(st.api("kick", {{"id", pest.id()}}, tok).status, 200);

  Joined back = joinFrom(kOther, st, "Pest again");
  EXPECT_EQ(back.status, 403);
  EXPECT_EQ(back.body["code"], "banned");
  EXPECT_EQ(join(st, "Ann").status, 200);  // another address

  st.clock().advance(std::chrono::minutes(5) - milliseconds(1));
  EXPECT_EQ(joinFrom(kOther, st, "Pest again").body["code"], "banned");
  st.clock().advance(milliseconds(1));
  EXPECT_EQ(joinFrom(kOther, st, "Pest again").status, 200);
}

TEST(AudienceAddressLimits, TakingTheKickedListenerBackLiftsTheBan) {
  TestStation st;
  std::string tok = st.setUp();
  Joined pest = joinFrom(kOther, st, "Pest");
  ASSERT_EQ(st.api("kick", {{"id", pest.id()}}, tok).status, 200);
  ASSERT_EQ(joinFrom(kOther, st, "Again").status, 403);
  ASSERT_EQ(st.api("approve", {{"id", pest.id()}}, tok).status, 200);
  EXPECT_EQ(joinFrom(kOther, st, "Again").status, 200);
}
