/*
 * Checks invitations from creation to removal, mostly through the station's API: an invitation is
 * made with a DJ token, checked with "invcheck", spent by a join and taken away with "uninvite".
 * Two helpers do the repeated work, one making an invitation and one finding its row in the
 * returned list. The later tests write to the configuration directly, or run actions without HTTP,
 * where the API could not set up the case. Times come from the station's own clock, which moves
 * only when a test advances it, so expiry can be compared to the second.
 */
#include <gtest/gtest.h>

#include <set>

#include "audience/invites.h"
#include "core/actions.h"
#include "station/front_door.h"
#include "support/fake_exchange.h"
#include "audience_support.h"

using namespace tvltest;

namespace {

// The reply holds the new "code" and also the whole list under "invites", so callers can pass it
// straight to entry(). A refusal is recorded as a failure but does not stop the test.
json invite(TestStation& st, const std::string& tok, json body) {
  Reply r = st.api("invite", body, tok);
  EXPECT_EQ(r.status, 200) << r.body;
  return r.json();
}

// The result points into pub and is valid only as long as pub lives; nullptr means the code is not
// listed.
const json* entry(const json& pub, const std::string& code) {
  for (const auto& e : pub["invites"])
    if (e["code"] == code) return &e;
  return nullptr;
}

}  // namespace

TEST(AudienceInvites, CodeAndNormalForm) {
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    std::string c = tvl::invCode();
    ASSERT_EQ(c.size(), 8u);
    // The alphabet has 31 characters: I, L, O, 0 and 1 are left out, as they are easily confused
    // when read or typed.
    EXPECT_EQ(c.find_first_not_of("ABCDEFGHJKMNPQRSTUVWXYZ23456789"), std::string::npos) << c;
    seen.insert(c);
  }
  // With 31^8 possible codes, a repeat among 200 is so unlikely that one would point to a broken
  // generator.
  EXPECT_EQ(seen.size(), 200u);

  // Normalizing keeps ASCII letters and digits in upper case and stops at 16 characters, so XYZ
  // falls off the long input. It accepts 0 and 1 although no generated code contains them.
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"abcd-2345", "ABCD2345"},       {" a b c ", "ABC"},
      {"\xC4\xB1\xC5\xBF", "IS"},      // dotless i and long s upper-case to ASCII
      {"\xC3\xA9t\xC3\xA9", "T"},      // other letters are dropped
      {"0123456789abcdefXYZ", "0123456789ABCDEF"},
      {"---", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(tvl::invNorm(c.in), c.out) << c.in;
}

TEST(AudienceInvites, DefaultInvitationAdmitsOnce) {
  TestStation st;
  std::string tok = st.setUp();
  // The surrounding spaces and the control character must both be gone from the stored name.
  json made = invite(st, tok, {{"name", "  Grandma\x02 "}});
  std::string code = made["code"];
  const json* e = entry(made, code);
  ASSERT_TRUE(e);
  std::int64_t now = tvl::unixSeconds(st.clock().now());
  // Without "uses" and "days" an invitation admits one listener and lasts seven days, 604800
  // seconds after "at".
  EXPECT_EQ(*e, json({{"code", code}, {"name", "Grandma"}, {"uses", 1}, {"used", 0}, {"exp", now + 7 * 86400},
                      {"at", now}, {"ok", true}}));
  EXPECT_EQ(made["inviteOnly"], false);

  // Checking a code must not use it up, or the join that follows would be refused.
  EXPECT_EQ(st.api("invcheck", {{"code", code}}).json(), json({{"ok", true}, {"name", "Grandma"}}));
  EXPECT_EQ(join(st, "Gran", code).status, 200);
  Reply again = st.api("invcheck", {{"code", code}});
  EXPECT_EQ(again.status, 403);
  EXPECT_EQ(again.json()["code"], "invite_bad");
  EXPECT_EQ(join(st, "Gran again", code).body["code"], "invite_bad");
  // A spent invitation stays in the list and is only marked as no longer ok.
  EXPECT_EQ(entry(st.api("invites", json::object(), tok).json(), code)->at("ok"), false);
}

TEST(AudienceInvites, UsesAndDaysAreBounded) {
  TestStation st;
  std::string tok = st.setUp();
  std::int64_t now = tvl::unixSeconds(st.clock().now());
  // Numbers are cut to whole ones and then held within 0 to 1000 uses and 0 to 365 days: 2.9 uses
  // become 2, 1.5 days become one day. An "exp" of 0 means no expiry, and a value of the wrong
  // type gets the default.
  struct Case {
    json body;
    std::int64_t uses, exp;
  } cases[] = {
      {{{"uses", 5000}}, 1000, now + 7 * 86400},
      {{{"days", 1000}}, 1, now + 365 * 86400},
      {{{"days", 0}}, 1, 0},
      {{{"uses", -3}, {"days", -1}}, 0, 0},
      {{{"uses", 2.9}, {"days", 1.5}}, 2, now + 86400},
      {{{"uses", "9"}, {"days", "9"}}, 1, now + 7 * 86400},  // texts are not numbers
  };
  for (auto& c : cases) {
    c.body["name"] = "X";
    json made = invite(st, tok, c.body);
    const json* e = entry(made, made["code"]);
    ASSERT_TRUE(e);
    EXPECT_EQ((*e)["uses"], c.uses) << c.body;
    EXPECT_EQ((*e)["exp"], c.exp) << c.body;
  }
  EXPECT_EQ(st.api("invite", {{"name", " "}}, tok).json()["code"], "name");
  EXPECT_EQ(st.api("invite", {{"name", "X"}}).json()["code"], "session");
  EXPECT_EQ(st.api("invites", json::object()).json()["code"], "session");
  EXPECT_EQ(st.api("uninvite", {{"expired", true}}).json()["code"], "session");
}

TEST(AudienceInvites, LookupIsForgivingButExact) {
  TestStation st;
  std::string tok = st.setUp();
  std::string code = invite(st, tok, {{"name", "Kim"}})["code"];
  std::string lower, spaced;
  // Turns a code such as AB into "ab" and "A - B - ", two forms a person might type.
  for (char c : code) {
    lower += char(std::tolower(c));
    spaced += std::string(1, c) + " - ";
  }
  for (const std::string& c : {lower, spaced}) EXPECT_EQ(st.api("invcheck", {{"code", c}}).status, 200) << c;
  // One character too many or too few must fail, so a match on only part of the code is not
  // enough.
  for (const std::string& c : {code + "A", code + "2", std::string(""), code.substr(1)})
    EXPECT_EQ(st.api("invcheck", {{"code", c}}).json()["code"], "invite_bad") << c;
}

TEST(AudienceInvites, ListNewestFirstAndRemoval) {
  TestStation st;
  std::string tok = st.setUp();
  std::string a = invite(st, tok, {{"name", "A"}, {"days", 1}})["code"];
  st.clock().advance(std::chrono::seconds(10));
  std::string b = invite(st, tok, {{"name", "B"}, {"uses", 1}})["code"];
  // "at" counts whole seconds, so the invitations need different seconds for the order of the list
  // to be certain.
  st.clock().advance(std::chrono::seconds(10));
  std::string c = invite(st, tok, {{"name", "C"}, {"uses", 0}, {"days", 0}})["code"];
  ASSERT_EQ(join(st, "Bea", b).status, 200);
  st.clock().advance(std::chrono::hours(24));  // a has expired, b is used up

  json pub = st.api("invites", json::object(), tok).json();
  ASSERT_EQ(pub["invites"].size(), 3u);
  EXPECT_EQ(pub["invites"][0]["code"], c);
  EXPECT_EQ(pub["invites"][1]["code"], b);
  EXPECT_EQ(pub["invites"][2]["code"], a);

  // "expired" clears used-up invitations as well as those past their date; c has neither limit and
  // stays.
  json left = st.api("uninvite", {{"expired", true}}, tok).json();
  ASSERT_EQ(left["invites"].size(), 1u);
  EXPECT_EQ(left["invites"][0]["code"], c);
  std::string lowerC;
  for (char ch : c) lowerC += char(std::tolower(ch));
  EXPECT_EQ(st.api("uninvite", {{"code", lowerC}}, tok).json()["invites"].size(), 0u);
  // Removing an unknown code is not an error, so repeating a removal does no harm.
  EXPECT_EQ(st.api("uninvite", {{"code", "NOPE"}}, tok).status, 200);
  EXPECT_TRUE(tvl::loadConfigFile(st.dataDir() + "/settings.json")->Invites.empty());
}

TEST(AudienceInvites, The501stMakesRoom) {
  TestStation st;
  std::string tok = st.setUp();
  tvl::Server& s = st.server();
  std::int64_t now = tvl::unixSeconds(st.clock().now());
  {
    // The handlers use the same configuration, so it is changed only under the server's mutex. The
    // entries get ascending times from now - 1000 to now - 501, which makes OLD0 the oldest.
    std::lock_guard lk(s.mu);
    for (int i = 0; i < 500; ++i) {
      tvl::Invite inv;
      inv.Name = "n";
      inv.At = now - 1000 + i;
      s.cfg->Invites["OLD" + std::to_string(i)] = inv;
    }
  }
  // All valid: the oldest one goes.
  json made = invite(st, tok, {{"name", "New"}});
  EXPECT_EQ(made["invites"].size(), 500u);
  EXPECT_FALSE(entry(made, "OLD0"));
  EXPECT_TRUE(entry(made, "OLD1"));
  // Invalid ones go first, however new.
  {
    std::lock_guard lk(s.mu);
    // OLD7 is now used up, and OLD9 expires at this very second, which already counts as expired.
    s.cfg->Invites["OLD7"].Uses = 1;
    s.cfg->Invites["OLD7"].Used = 1;
    s.cfg->Invites["OLD9"].Exp = now;
  }
  made = invite(st, tok, {{"name", "Newer"}});
  // 500 less the two invalid ones plus the new one gives 499. That made enough room, so OLD1, the
  // oldest valid one, survives.
  EXPECT_EQ(made["invites"].size(), 499u);
  EXPECT_FALSE(entry(made, "OLD7"));
  EXPECT_FALSE(entry(made, "OLD9"));
  EXPECT_TRUE(entry(made, "OLD1"));
  // The settings file holds them.
  EXPECT_EQ(tvl::loadConfigFile(st.dataDir() + "/settings.json")->Invites.size(), 499u);
}

namespace {
// An action as a request from elsewhere; the HTTP status it answers with.
int fromAddress(TestStation& st, const std::string& remote, const std::string& action, const json& params) {
  // Running the action directly lets a test choose the remote address. Only ApiErr becomes a
  // status; any other exception reaches the test and fails it.
  FakeRequest req;
  req.remote = remote;
  req.method = "POST";
  tvl::Params p{params};
  try {
    runSync(tvl::runAction(st.site(), action, p, req));
    return 200;
  } catch (const tvl::ApiErr& e) {
    return e.code;
  }
}
}  // namespace

// Wrong invitation codes: thirty from one address, then one every ten
// seconds. A right code spends nothing, so a page that checks and joins with
// its link, or a person who mistypes a few times, is never held up.
TEST(AudienceInvites, GuessesAreLimitedPerAddress) {
  TestStation st;
  std::string tok = st.setUp();
  std::string code = invite(st, tok, {{"name", "Everyone"}, {"uses", 0}})["code"];
  const std::string page = "192.0.2.1:1000", guesser = "198.51.100.7:2000";
  // More right codes than the 30 guesses, in as many joins as one address
  // may make at once.
  for (int i = 0; i < 40; ++i) ASSERT_EQ(fromAddress(st, page, "invcheck", {{"code", code}}), 200);
  for (int i = 0; i < 30; ++i) ASSERT_EQ(fromAddress(st, page, "join", {{"name", "n"}, {"invite", code}}), 200);
  for (int i = 0; i < 30; ++i) EXPECT_EQ(fromAddress(st, guesser, "invcheck", {{"code", "WRONG" + std::to_string(i)}}), 403);
  // The thirty wrong codes above emptied this address's budget, and "invcheck" and "join" draw on
  // the same one.
  EXPECT_EQ(fromAddress(st, guesser, "invcheck", {{"code", "WRONGX"}}), 429);
  EXPECT_EQ(fromAddress(st, guesser, "join", {{"name", "g"}, {"invite", "WRONGX"}}), 429);
  EXPECT_EQ(fromAddress(st, guesser, "invcheck", {{"code", code}}), 429);  // no look while out of guesses
  EXPECT_EQ(fromAddress(st, guesser, "join", {{"name", "g"}}), 200);        // no code, no guess
  EXPECT_EQ(fromAddress(st, page, "invcheck", {{"code", "WRONGY"}}), 403);  // others go on as before
  st.clock().advance(10s);
  EXPECT_EQ(fromAddress(st, guesser, "invcheck", {{"code", code}}), 200);  // one came back; a right code keeps it
  // This wrong code spends the single guess that ten seconds gave back, so the next one is refused
  // with 429.
  EXPECT_EQ(fromAddress(st, guesser, "join", {{"name", "g"}, {"invite", "WRONGZ"}}), 403);
  EXPECT_EQ(fromAddress(st, guesser, "invcheck", {{"code", "WRONGZ"}}), 429);

  // Through the front door (from loopback), in the envelope's error form.
  for (int i = 0; i < 30; ++i) ASSERT_EQ(st.api("invcheck", {{"code", "BAD" + std::to_string(i)}}).status, 403);
  // Loopback has a budget of its own, untouched by the two addresses above, so its thirty-first
  // wrong code is the first to be slowed.
  Reply r = st.api("invcheck", {{"code", "BADX"}});
  EXPECT_EQ(r.status, 429);
  EXPECT_EQ(r.json()["code"], "slow");
  EXPECT_EQ(r.json()["error"], "Too many attempts; please wait a minute and try again.");
}
