/*
 * Checks the chat actions through the station's API: who may speak, how often, and what the log
 * hands back to the console. Listeners send with the id and key from joining, the console with its
 * session token, and the two follow different rules. Delivery is seen on an event stream, the log
 * through "djchat". Time moves only when a test advances the station's clock, so the gaps are
 * exact.
 */
#include <gtest/gtest.h>

#include "audience_support.h"

using namespace tvltest;
using std::chrono::milliseconds;

namespace {

Reply say(TestStation& st, const Joined& j, const std::string& x) {
  return st.api("chat", {{"id", j.id()}, {"key", j.key()}, {"x", x}});
}

}  // namespace

// Ann joins before approval is switched on and so may talk; Pat joins after it and stays pending.
// An outdated console token without a listener credential gets the listener's answer, "gone", not
// "session".
TEST(AudienceChat, ListenerRulesInOrder) {
  TestStation st;
  std::string tok = st.setUp();
  Joined ann = join(st, "Ann");
  settings(st, tok, {{"approval", true}});
  Joined pat = join(st, "Pat");

  struct Case {
    const char* what;
    std::function<Reply()> send;
    int http;
    const char* code;
  } cases[] = {
      {"blank text is refused first", [&] { return st.api("chat", {{"x", " \x01\t "}}); }, 400, "empty"},
      {"blank text from the console too", [&] { return st.api("chat", {{"x", "  "}}, tok); }, 400, "empty"},
      {"no credential", [&] { return st.api("chat", {{"x", "hi"}}); }, 410, "gone"},
      {"wrong key", [&] { return st.api("chat", {{"id", ann.id()}, {"key", "nope"}, {"x", "hi"}}); }, 410, "gone"},
      {"expired console without credential", [&] { return st.api("chat", {{"x", "hi"}}, "old-token"); }, 410,
       "gone"},
      {"pending listener", [&] { return say(st, pat, "hi"); }, 403, "not_approved"},
  };
  for (auto& c : cases) {
    Reply r = c.send();
    EXPECT_EQ(r.status, c.http) << c.what;
    EXPECT_EQ(r.json()["code"], c.code) << c.what;
  }

  settings(st, tok, {{"chatOn", false}});
  EXPECT_EQ(say(st, ann, "hi").json()["code"], "chat_off");
  EventStream ev(st, cred(ann));
  ASSERT_EQ(ev.next()["t"], "hello");
  ASSERT_EQ(st.api("chat", {{"x", "still talking"}}, tok).status, 200);
  // The console's message goes out even with chat off, and it carries no "id" member, unlike a
  // listener's.
  EXPECT_EQ(ev.next(), json({{"t", "chat"}, {"n", "Test FM"}, {"x", "still talking"}, {"dj", true}}));

  // Turning chat back on: refused attempts did not count against the gap.
  settings(st, tok, {{"chatOn", true}});
  // 310 characters are accepted and cut to 300, not refused.
  ASSERT_EQ(say(st, ann, std::string(310, 'a')).status, 200);
  json own = ev.nextOf("chat");
  EXPECT_EQ(own, json({{"t", "chat"}, {"n", "Ann"}, {"x", std::string(300, 'a')}, {"dj", false}, {"id", ann.id()}}));
}

TEST(AudienceChat, TwoSecondsBetweenMessagesOfOneListener) {
  TestStation st;
  std::string tok = st.setUp();
  Joined ann = join(st, "Ann"), bob = join(st, "Bob");
  // Ann's gap runs from her last accepted message: sent at 0, refused at 1500 and 1999, accepted
  // at 2000, refused at 3999, accepted at 4000. A refusal doesn't restart it.
  struct Step {
    int afterMs;
    const Joined* who;
    int http;
  } steps[] = {
      {0, &ann, 200},    {1500, &ann, 429}, {0, &bob, 200},  // another listener has its own gap
      {499, &ann, 429},  {1, &ann, 200},    {1999, &ann, 429}, {1, &ann, 200},
  };
  for (const auto& s : steps) {
    st.clock().advance(milliseconds(s.afterMs));
    Reply r = say(st, *s.who, "msg");
    EXPECT_EQ(r.status, s.http) << s.who->body["id"];
    if (s.http == 429) EXPECT_EQ(r.json()["code"], "slow");
  }
  // The console is never slowed down.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(st.api("chat", {{"x", "dj"}}, tok).status, 200);
}

TEST(AudienceChat, LogKeepsTheLast200Numbered) {
  TestStation st;
  std::string tok = st.setUp();
  Joined ann = join(st, "Ann");
  ASSERT_EQ(say(st, ann, "first").status, 200);
  json one = st.api("djchat", {{"after", 0}}, tok).json();
  EXPECT_EQ(one, json({{"ok", true},
                       {"msgs", {{{"t", "chat"}, {"n", "Ann"}, {"x", "first"}, {"dj", false}, {"id", ann.id()},
                                  {"seq", 1}}}}}));
  // The console sends these because a listener would be held to the two-second gap.
  for (int i = 2; i <= 250; ++i) ASSERT_EQ(st.api("chat", {{"x", std::to_string(i)}}, tok).status, 200);

  // With 250 messages and room for 200, numbers 51 to 250 remain. A fractional "after" loses its
  // fraction: 240.9 counts as 240 and gives 241 to 250.
  struct Case {
    json after;
    std::size_t count;
    int firstSeq;
  } cases[] = {{0, 200, 51}, {"7", 200, 51}, {240, 10, 241}, {240.9, 10, 241}, {250, 0, 0}, {-5, 200, 51}};
  for (const auto& c : cases) {
    json body = {{"after", c.after}};
    json msgs = st.api("djchat", body, tok).json()["msgs"];
    ASSERT_EQ(msgs.size(), c.count) << c.after;
    if (c.count) {
      EXPECT_EQ(msgs[0]["seq"], c.firstSeq) << c.after;
      EXPECT_EQ(msgs.back()["seq"], 250);
      EXPECT_EQ(msgs.back()["x"], "250");
      EXPECT_EQ(msgs.back()["dj"], true);
    }
  }
  EXPECT_EQ(st.api("djchat", json::object()).json()["code"], "session");
}
