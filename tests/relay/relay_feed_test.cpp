// The relay feed "/relay.mp3" for Icecast servers, through real HTTP: its
// credential made and revoked with "relaykey", its refusals, and its pulls,
// which are nobody's listener stream.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <shared_mutex>
#include <sstream>

#include "core/ids.h"
#include "identity/relay_credential.h"
#include "relay/audio_state.h"
#include "relay_fixture.h"
#include "support/files.h"

using namespace tvltest;
using namespace std::chrono_literals;

namespace {

std::string basic(const std::string& user, const std::string& password) {
  return "Basic " + tvl::base64Std(user + ":" + password);
}

HeaderMap auth(const std::string& value) {
  HeaderMap h;
  h["Authorization"] = value;
  return h;
}

struct Feed {
  std::string user, password;
  HeaderMap headers() const { return auth(basic(user, password)); }
};

// Only this reply carries the password, so the caller has to keep the Feed. A call while a key
// exists replaces it: Feeds made earlier stop working and their running pulls end.
Feed createKey(OnAir& a) {
  Reply r = a.st.api("relaykey", {{"op", "create"}}, a.token);
  EXPECT_EQ(r.status, 200) << r.body;
  nlohmann::json j = r.json();
  EXPECT_EQ(j["on"], true);
  EXPECT_EQ(j["path"], "/relay.mp3");
  return Feed{j["user"].get<std::string>(), j["password"].get<std::string>()};
}

// Both ends are included. Chunk i has 900 + i bytes, so no two chunks of a range are equally long
// and a lost or repeated one shows in the total: chunks 1 and 2 give 901 + 902 = 1803 bytes. The
// result is the exact byte sequence a stream should receive.
std::string postRange(OnAir& a, int from, int to) {
  std::string all;
  for (int i = from; i <= to; ++i) {
    std::string c = chunkBytes(i, 900 + std::size_t(i));
    EXPECT_EQ(a.post(c).status, 200);
    all += c;
  }
  return all;
}

}  // namespace

TEST(RelayFeed, BasicAuthorizationIsReadStrictly) {
  struct Case {
    std::string header;
    bool ok;
    std::string user, password;
  };
  // The scheme matches in either case and spaces around the parts are skipped. The user name ends
  // at the first colon, so the password may hold more of them or be empty, but a text without a
  // colon is refused.
  const Case cases[] = {
      {basic("relay", "pw:with:colons"), true, "relay", "pw:with:colons"},
      {"basic " + tvl::base64Std("relay:x"), true, "relay", "x"},
      {"  Basic   " + tvl::base64Std("relay:") + "  ", true, "relay", ""},
      {"Bearer " + tvl::base64Std("relay:x"), false, "", ""},
      {"Basic " + tvl::base64Std("no colon"), false, "", ""},
      {"Basic !!!!", false, "", ""},
      {"Basic", false, "", ""},
      {"", false, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.header);
    auto got = tvl::parseBasicAuth(c.header);
    ASSERT_EQ(got.has_value(), c.ok);
    if (!c.ok) continue;
    EXPECT_EQ(got->user, c.user);
    EXPECT_EQ(got->password, c.password);
  }
}

TEST(RelayFeed, KeyIsMadeBySignedActionShownOnceAndStoredAsHash) {
  OnAir a;
  EXPECT_EQ(a.st.api("relaykey", {{"op", "create"}}).status, 401);
  EXPECT_EQ(a.st.api("relaykey", {{"op", "create"}}).json()["code"], "session");

  nlohmann::json before = a.st.api("relaykey", {}, a.token).json();
  EXPECT_EQ(before["on"], false);
  Feed f = createKey(a);
  EXPECT_EQ(f.user, "relay");
  EXPECT_EQ(f.password.size(), 24u);  // 18 random bytes

  // Read back: it exists, its password is not shown again.
  nlohmann::json after = a.st.api("relaykey", {}, a.token).json();
  EXPECT_EQ(after["on"], true);
  EXPECT_EQ(after["user"], "relay");
  EXPECT_FALSE(after.contains("password"));

  // The settings file holds the salt and PBKDF2 hash, never the password.
  std::string file = readFile(a.st.dataDir() + "/settings.json");
  EXPECT_EQ(file.find(f.password), std::string::npos);
  nlohmann::json saved = nlohmann::json::parse(file);
  EXPECT_EQ(saved["relayUser"], "relay");
  // Hashing the shown password with the saved salt again must give the saved hash, which ties the
  // file to this very key.
  EXPECT_EQ(saved["relayHash"], tvl::hashPw(f.password, saved["relaySalt"].get<std::string>()));

  // A second key replaces the first.
  Feed g = createKey(a);
  EXPECT_NE(g.password, f.password);
  // The answer is 401 and not 404, since a credential still exists, only a different one.
  EXPECT_EQ(a.st.get("/relay.mp3", f.headers()).status, 401);

  // Revoked: nothing of it is left in the file.
  EXPECT_EQ(a.st.api("relaykey", {{"op", "revoke"}}, a.token).json()["on"], false);
  file = readFile(a.st.dataDir() + "/settings.json");
  // The search also matches the names relayUser, relaySalt and relayHash, so revoking has to
  // remove the fields; emptying them would not pass.
  EXPECT_EQ(file.find("relay"), std::string::npos) << file;
}

TEST(RelayFeed, RefusalsAreClearHttpErrors) {
  OnAir a;
  // No credential exists yet: nothing to authenticate against.
  Reply none = a.st.get("/relay.mp3", auth(basic("relay", "anything")));
  EXPECT_EQ(none.status, 404);
  EXPECT_EQ(none.body, "No relay feed is set up.\n");

  Feed f = createKey(a);
  struct Case {
    const char* what;
    std::string authorization;
    const char* text;
  };
  std::string nearly = f.password;
  // Flips the lowest bit of one character: the length and all other characters stay right, so only
  // a check that covers this character can tell the two apart.
  nearly[3] ^= 1;
  const Case cases[] = {
      {"no credential", "", "The relay feed needs its user name and password.\n"},
      {"another scheme", "Bearer " + f.password, "The relay feed needs its user name and password.\n"},
      {"wrong password", basic("relay", nearly), "Wrong relay user name or password.\n"},
      {"wrong user", basic("relax", f.password), "Wrong relay user name or password.\n"},
      {"password with more", basic("relay", f.password + "x"), "Wrong relay user name or password.\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Reply r = a.st.get("/relay.mp3", c.authorization.empty() ? HeaderMap{} : auth(c.authorization));
    EXPECT_EQ(r.status, 401);
    EXPECT_EQ(r.body, c.text);
    EXPECT_EQ(r.headers["WWW-Authenticate"], "Basic realm=\"Tavrilo relay\", charset=\"UTF-8\"");
    EXPECT_EQ(r.headers["Content-Type"], "text/plain; charset=utf-8");
  }

  // The right one opens the feed.
  Stream s(a.st.port(), "/relay.mp3", f.headers());
  EXPECT_EQ(s.status(), 200);
  EXPECT_EQ(s.headers().at("Content-Type"), "audio/mpeg");
  EXPECT_EQ(s.headers().at("icy-name"), "Test FM");

  // Revoked: the same credential meets "none set up".
  a.st.api("relaykey", {{"op", "revoke"}}, a.token);
  EXPECT_TRUE(s.waitEnd(3s));
  EXPECT_EQ(a.st.get("/relay.mp3", f.headers()).status, 404);
}

TEST(RelayFeed, WrongGuessesRunOutPerAddressWhileTheRightOneStillWorks) {
  TestStationOptions o;
  o.timing.loginDelay = 1ms;  // the delay itself is not what this test is about
  OnAir a(o);
  Feed f = createKey(a);
  int refused = 0, tooMany = 0;
  for (int i = 0; i < 12; ++i) {
    Reply r = a.st.get("/relay.mp3", auth(basic("relay", "guess" + std::to_string(i))));
    if (r.status == 401) ++refused;
    if (r.status == 429) {
      ++tooMany;
      EXPECT_EQ(r.headers["Retry-After"], "10");
    }
  }
  EXPECT_EQ(refused, 10);
  EXPECT_EQ(tooMany, 2);
  // Out of guesses, this address gets no more, right or wrong, until time passes.
  EXPECT_EQ(a.st.get("/relay.mp3", f.headers()).status, 429);
  // Moves the station's own clock by the 10 seconds that Retry-After named, so the test need not
  // really wait for a new try.
  a.st.clock().advance(10s);
  Stream s(a.st.port(), "/relay.mp3", f.headers());
  EXPECT_EQ(s.status(), 200);
}

TEST(RelayFeed, PullGetsTheListenersBytesUncountedPastTheCapAndApproval) {
  OnAir a;
  ASSERT_EQ(a.st.api("settings", {{"maxListeners", 1}, {"approval", true}}, a.token).status, 200);
  Feed f = createKey(a);
  Cred l = a.addListener();
  std::string early = postRange(a, 1, 14);  // more than the ring holds
  Stream listener(a.st.port(), OnAir::target(l));
  ASSERT_EQ(listener.status(), 200);

  Stream pull(a.st.port(), "/relay.mp3", f.headers());
  ASSERT_EQ(pull.status(), 200);
  Stream pull2(a.st.port(), "/relay.mp3", f.headers());
  ASSERT_EQ(pull2.status(), 200);
  EXPECT_EQ(a.srv().relay.activeListeners(), 1);
  EXPECT_EQ(a.st.api("status").json()["listeners"], 1);
  // The cap is still full for another listener.
  Cred other = a.addListener();
  EXPECT_EQ(a.st.get(OnAir::target(other)).status, 503);

  std::string late = postRange(a, 15, 20);
  std::string ring;
  for (int i = 3; i <= 14; ++i) ring += chunkBytes(i, 900 + std::size_t(i));
  std::string want = ring + late;
  EXPECT_EQ(listener.readAtLeast(want.size(), 3s), want);
  EXPECT_EQ(pull.readAtLeast(want.size(), 3s), want);
  EXPECT_EQ(pull2.readAtLeast(want.size(), 3s), want);

  // Off air and on again, as for a listener, the pull stays open.
  a.goLive(false);
  a.goLive(true);
  std::string next = postRange(a, 21, 22);
  EXPECT_EQ(pull.readAtLeast(want.size() + next.size(), 3s), want + next);
  pull.close();
  pull2.close();
  EXPECT_EQ(a.srv().relay.activeListeners(), 1);
}

TEST(RelayFeed, RevokeAndReplaceEndRunningPullsAtOnce) {
  OnAir a;
  Feed f = createKey(a);
  std::string ring = postRange(a, 1, 2);
  Stream p1(a.st.port(), "/relay.mp3", f.headers());
  ASSERT_EQ(p1.status(), 200);
  Feed g = createKey(a);  // replacing the key ends the old pulls
  EXPECT_TRUE(p1.waitEnd(3s));
  Stream p2(a.st.port(), "/relay.mp3", g.headers());
  ASSERT_EQ(p2.status(), 200);
  std::string more = postRange(a, 3, 3);
  // The new pull starts with chunks 1 and 2, posted under the old key: the ring outlives the
  // credential. With chunk 3 that makes 1803 + 903 = 2706 bytes.
  EXPECT_EQ(p2.readAtLeast(ring.size() + more.size(), 3s), ring + more);
  EXPECT_FALSE(p2.ended());
  a.st.api("relaykey", {{"op", "revoke"}}, a.token);
  EXPECT_TRUE(p2.waitEnd(3s));
  // The client can see the end before the server has dropped the subscriber, hence the polling.
  // subs is read under audioMu, which is let go between tries so that the removal can get in.
  EXPECT_TRUE(eventually([&] {
    std::shared_lock lk(a.srv().audio.audioMu);
    return a.srv().audio.subs.empty();
  }));
}

TEST(RelayFeed, HeadGetsHeadersOnlyAndKeyLastsAcrossRestarts) {
  std::string dir = makeTempDir();
  Feed f;
  {
    // The first station lives only in this block, so it is gone before the second opens the same
    // directory.
    TestStationOptions o;
    o.dataDir = dir;
    OnAir a(o);
    f = createKey(a);
    std::string reply = rawExchange(a.st.port(), "HEAD /relay.mp3 HTTP/1.1\r\nHost: x\r\nAuthorization: " +
                                                     basic(f.user, f.password) + "\r\nConnection: close\r\n\r\n");
    ASSERT_EQ(reply.rfind("HTTP/1.1 200", 0), 0u) << reply;
    EXPECT_NE(reply.find("audio/mpeg"), std::string::npos);
    EXPECT_EQ(reply.substr(reply.find("\r\n\r\n") + 4), "");
  }
  {
    TestStationOptions o;
    o.dataDir = dir;
    // A plain TestStation skips OnAir's set-up and going live, so the key can only come from the
    // settings saved in dir.
    TestStation st(o);
    Stream s(st.port(), "/relay.mp3", f.headers());
    EXPECT_EQ(s.status(), 200);
  }
  std::filesystem::remove_all(dir);
}
