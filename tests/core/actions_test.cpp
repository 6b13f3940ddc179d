// Setup, sign-in, sign-out, status and settings through real HTTP, and the
// rules for requests from other computers through the handlers directly.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <thread>

#include "station/janitor.h"
#include "core/actions.h"
#include "station/front_door.h"
#include "core/files.h"
#include "core/ids.h"
#include "core/server.h"
#include "support/fake_exchange.h"
#include "support/slow_build.h"
#include "support/test_station.h"

using namespace tvltest;
using namespace std::chrono_literals;

namespace {
std::string fileText(const std::string& path) {
  std::string s;
  tvl::readWholeFile(path, s);
  return s;
}
bool exists(const std::string& p) { return std::filesystem::exists(p); }

// Checks the whole shape of a refusal. j is a non-const copy, so reading a missing "vars" yields
// null, and a reply without that key passes just as one with an explicit null does.
void expectError(const Reply& r, int status, const std::string& code, const std::string& msg) {
  EXPECT_EQ(r.status, status) << r.body;
  auto j = r.json();
  EXPECT_EQ(j["ok"], false);
  EXPECT_EQ(j["code"], code) << r.body;
  EXPECT_EQ(j["error"], msg);
  EXPECT_TRUE(j["vars"].is_null());
}

// Runs an action as a request from another computer.
nlohmann::json remoteAction(TestStation& st, const std::string& name, const nlohmann::json& params,
                            const std::string& remote = "192.0.2.7:50000", int* status = nullptr) {
  // Calls the handler directly, because a test client connecting over HTTP would come from this
  // computer. The address in req.remote is what makes the request remote.
  FakeRequest req;
  req.remote = remote;
  req.method = "POST";
  tvl::Params p{params};
  try {
    auto out = runSync(tvl::runAction(st.site(), name, p, req));
    if (status) *status = 200;
    return out;
  } catch (const tvl::ApiErr& e) {
    // The HTTP status goes out through the pointer and the text code into the returned object, so
    // a caller can look at ["code"] without catching anything.
    if (status) *status = e.code;
    return {{"code", e.ecode}};
  }
}
}  // namespace

TEST(Setup, FromThisComputer) {
  TestStation st;
  std::string codeFile = st.dataDir() + "/setup-code.txt";
  ASSERT_TRUE(exists(codeFile));
  // Seven bytes are the six characters of the code and a newline, which is why the other tests cut
  // at '\n' before sending it.
  EXPECT_EQ(fileText(codeFile).size(), 7u);
  struct stat info {};
  stat(codeFile.c_str(), &info);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_EQ(st.get("/api/status").json()["needCode"], false);
  EXPECT_FALSE(st.get("/api/status").json().contains("inviteOnly"));

  // "seven77" has 7 characters, one short of the minimum. The refusal must leave setup open, since
  // the next call completes it.
  expectError(st.api("setup", {{"password", "seven77"}}), 400, "pw_short",
              "The password must be at least 8 characters.");
  // The four letters of "çğüş" take two bytes each in UTF-8, so the password passes as 8: length
  // is counted in bytes. The blank station name falls back to the default, and the tagline of 70
  // is cut to 60.
  Reply ok = st.api("setup", {{"password", "çğüş"}, {"station", "   "}, {"tagline", std::string(70, 't')}});
  ASSERT_EQ(ok.status, 200) << ok.body;
  EXPECT_EQ(ok.json()["token"].get<std::string>().size(), 24u);
  EXPECT_FALSE(exists(codeFile));
  auto status = st.get("/api/status").json();
  EXPECT_EQ(status["station"], "Tavrilo");
  EXPECT_EQ(status["tagline"].get<std::string>().size(), 60u);
  EXPECT_EQ(status["configured"], true);
  EXPECT_EQ(status["inviteOnly"], false);
  std::string file = fileText(st.dataDir() + "/settings.json");
  // After a plain setup these keys must not appear in the file at all, even though the status
  // above does report inviteOnly.
  for (const char* absent : {"duckDomain", "duckToken", "invites", "inviteOnly", "tunnel"})
    EXPECT_EQ(file.find(absent), std::string::npos) << absent;
  expectError(st.api("setup", {{"password", "whatever123"}}), 409, "setup_done", "Setup has already been completed.");
}

TEST(Setup, NameIsCleanedAndCut) {
  TestStation st;
  // Trimming has to come before cutting. Cutting " nnn..." to 40 first would keep the leading
  // space and leave only 39 letters after the trim.
  st.setUp("password1", " " + std::string(50, 'n') + " ");
  EXPECT_EQ(st.get("/api/status").json()["station"], std::string(40, 'n'));
}

TEST(Setup, FromAnotherComputer) {
  TestStation st;
  int status = 0;
  auto j = remoteAction(st, "status", {}, "192.0.2.7:1", &status);
  EXPECT_EQ(j["needCode"], true);
  EXPECT_EQ(j["configured"], false);
  // Through the quick tunnel the request comes from here, yet is not local.
  FakeRequest tunneled;
  tunneled.remote = "127.0.0.1:5000";
  // This header marks the request as tunnelled. Without it, the loopback address would count as
  // local and needCode would be false.
  tunneled.headers.emplace("Cf-Ray", "abc");
  EXPECT_EQ(runSync(tvl::runAction(st.site(), "status", tvl::Params{}, tunneled))["needCode"], true);

  // Plain HTTP: never from elsewhere, whatever the code.
  auto setupCode = [](TestStation& station) {
    std::string code = fileText(station.dataDir() + "/setup-code.txt");
    return code.substr(0, code.find('\n'));
  };
  std::string code = setupCode(st);
  ASSERT_EQ(code.size(), 6u);
  // The code sent here is the right one, so the 403 can only come from the rule about plain HTTP.
  remoteAction(st, "setup", {{"password", "password1"}, {"code", code}}, "192.0.2.7:1", &status);
  EXPECT_EQ(status, 403);
  EXPECT_EQ(remoteAction(st, "setup", {{"password", "password1"}, {"code", code}})["code"], "setup_local");

  // HTTPS mode: the code decides; a wrong one waits.
  TestStationOptions https;
  https.tls = true;
  TestStation secure(https);
  // The second station has its own data directory and code, so the code read from the first one is
  // no use here.
  code = setupCode(secure);
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(remoteAction(secure, "setup", {{"password", "password1"}, {"code", "WRONG2"}})["code"],
            "setup_code");
  EXPECT_GE(std::chrono::steady_clock::now() - t0, 490ms);
  std::string lower;
  for (char c : code) lower += char(std::tolower(c));
  // The code is accepted in lower case and with spaces around it, and from an IPv6 address. The
  // wrong guess before it has not used the code up.
  auto ok = remoteAction(secure, "setup", {{"password", "password1"}, {"code", "  " + lower + " "}},
                         "[2001:db8::1]:443", &status);
  EXPECT_EQ(status, 200);
  EXPECT_TRUE(ok.contains("token"));
}

// Wrong setup codes from twenty computers at once (HTTPS mode): only a few
// are taken, they wait their turns, and the setup from this computer never
// queues behind them.
TEST(Setup, LocalSetupGoesFirstWhileRemoteGuessesWait) {
  TestStationOptions https;
  https.tls = true;
  TestStation st(https);
  constexpr int kRemote = 20;
  // Sized before the threads start, so each thread writes its own element and nothing is
  // reallocated. The values are read only after the joins.
  std::vector<int> status(kRemote);
  std::vector<std::thread> remote;
  for (int i = 0; i < kRemote; ++i)
    remote.emplace_back([&, i] {
      remoteAction(st, "setup", {{"password", "password1"}, {"code", "WRONG2"}},
                   "192.0.2." + std::to_string(i + 1) + ":4000", &status[i]);
    });
  std::this_thread::sleep_for(100ms);  // the guesses are under way
  auto t0 = std::chrono::steady_clock::now();
  st.call("setup", {{"password", "correct horse"}});  // from this computer (HTTPS)
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 1s * kSlowBuild);
  for (auto& t : remote) t.join();
  auto count = [&](int code) { return std::count(status.begin(), status.end(), code); };
  // The three refusals must add up to all twenty, so no guess succeeded or failed in another way.
  // A 409 is a guess whose turn came after the local setup was done.
  EXPECT_EQ(count(429) + count(403) + count(409), kRemote);
  EXPECT_GE(count(429), kRemote - 8);  // beyond the few under way: refused at once
  EXPECT_GE(count(403), 1);            // the first in turn: its wrong code waited
}

// From one address: one attempt at a time, and ten wrong codes, then one
// more a minute. Other addresses and the right code are not held up.
TEST(Setup, RemoteGuessesAreLimitedPerAddress) {
  TestStationOptions o;
  // Shortened because the ten wrong codes below each wait it out in real time: about 1.5 s in all.
  o.timing.wrongCodeDelay = 150ms;
  o.tls = true;  // set-up from another computer needs HTTPS
  TestStation st(o);
  auto attempt = [&](const std::string& code, const std::string& from) {
    int status = 0;
    remoteAction(st, "setup", {{"password", "password1"}, {"code", code}}, from, &status);
    return status;
  };
  const std::string guesser = "198.51.100.9:1000";
  int first = 0;
  // The attempt blocks for the 150 ms delay, so it runs on its own thread. At 50 ms it is still
  // waiting, and the second attempt overlaps it.
  std::thread waiting([&] { first = attempt("WRONG2", guesser); });
  std::this_thread::sleep_for(50ms);
  auto t0 = std::chrono::steady_clock::now();
  // Only the port differs, so the limit goes by the address alone. The answer within 100 ms shows
  // that a refused attempt does not sit out the delay.
  EXPECT_EQ(attempt("WRONG3", "198.51.100.9:1001"), 429);  // the same address, meanwhile
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 100ms);
  waiting.join();
  EXPECT_EQ(first, 403);
  // Nine more make ten with the first. The overlapping attempt that got 429 does not count, or the
  // last of these would be refused already.
  for (int i = 1; i < 10; ++i) EXPECT_EQ(attempt("WRONG2", guesser), 403) << i;
  EXPECT_EQ(attempt("WRONG2", guesser), 429);
  EXPECT_EQ(attempt("WRONG2", "198.51.100.10:1"), 403);
  // The allowance refills by the station's test clock: 60 s give back one attempt, so the next
  // guess is taken and the one after it refused.
  st.clock().advance(60s);
  EXPECT_EQ(attempt("WRONG2", guesser), 403);
  EXPECT_EQ(attempt("WRONG2", guesser), 429);
  std::string code = fileText(st.dataDir() + "/setup-code.txt");
  EXPECT_EQ(attempt(code.substr(0, code.find('\n')), "203.0.113.5:1"), 200);
}

// Even the refusal before setup takes at least 350 ms. A password of the wrong JSON type is
// answered like a wrong one, not as a malformed request.
TEST(Login, RulesAndTiming) {
  TestStation st;
  auto t0 = std::chrono::steady_clock::now();
  expectError(st.api("login", {{"password", "x"}}), 409, "need_setup", "Setup must be completed first.");
  EXPECT_GE(std::chrono::steady_clock::now() - t0, 350ms);
  st.setUp("correct horse");
  expectError(st.api("login", {{"password", "correct hors"}}), 403, "pw_wrong", "Wrong password.");
  expectError(st.api("login", {{"password", 12345678}}), 403, "pw_wrong", "Wrong password.");
  std::string tok = st.login("correct horse");
  EXPECT_EQ(st.api("settings", {}, tok).status, 200);
  EXPECT_EQ(st.api("logout", {}).json()["ok"], true);  // no token: still fine
  EXPECT_EQ(st.api("logout", {}, tok).json()["ok"], true);
  expectError(st.api("settings", {}, tok), 401, "session", "Your session has expired. Please sign in again.");
}

TEST(Login, SlowHashesRunOutsideTheMainLock) {
  TestStation st;
  st.setUp("correct horse");
  // Sixteen sign-ins (four from each of four addresses, the most one
  // address may hash at once) hash for about 0.8 s of CPU in all. Were they
  // hashing under the main lock, it would be taken nearly all that time;
  // sampled meanwhile, it is free nearly always.
  std::vector<std::thread> logins;
  for (int i = 0; i < 16; ++i) {
    std::string from = "127.0.0." + std::to_string(1 + i % 4);
    logins.emplace_back([&st, from] { st.api("login", {{"password", "wrong one"}}, "", from); });
  }
  std::this_thread::sleep_for(380ms);  // past the sign-in wait: hashing now
  int free = 0, samples = 0;
  for (; samples < 100; ++samples) {
    if (st.server().mu.try_lock()) {
      ++free;
      st.server().mu.unlock();
    }
    std::this_thread::sleep_for(2ms);
  }
  for (auto& t : logins) t.join();
  EXPECT_GT(free, samples * 3 / 4);
}

TEST(Settings, ValuesByType) {
  TestStation st;
  std::string tok = st.setUp();
  expectError(st.api("settings", {{"station", "x"}}), 401, "session", "Your session has expired. Please sign in again.");
  // The cases share one station, so their order matters: "50" is not a number and leaves the 2 set
  // by the case before it. 2.9 is truncated to 2 and 10000 is held to 5000, but 1e300 ends at 1,
  // not at the upper limit.
  struct Case {
    nlohmann::json in;
    std::int64_t max;
  } caps[] = {{0, 1}, {10000, 5000}, {2.9, 2}, {"50", 2}, {-3, 1}, {1e300, 1}, {777, 777}};
  for (const auto& c : caps) {
    auto j = st.api("settings", {{"maxListeners", c.in}}, tok).json();
    EXPECT_EQ(j["max"], c.max) << c.in;
  }
  // A blank station name keeps the old one, and the string "true" does not switch inviteOnly on.
  // In the title the tab and newline are dropped, not turned into spaces, hence "Morningshow".
  auto j = st.api("settings", {{"station", "  "}, {"tagline", ""}, {"approval", true}, {"chatOn", false},
                               {"inviteOnly", "true"}, {"title", "\tMorning\nshow "}},
                  tok)
               .json();
  EXPECT_EQ(j["station"], "Test FM");
  EXPECT_EQ(j["approval"], true);
  EXPECT_EQ(j["chatOn"], false);
  EXPECT_EQ(j["inviteOnly"], false);
  EXPECT_EQ(j["title"], "Morningshow");
  std::string file = fileText(st.dataDir() + "/settings.json");
  // 777 is the last of the caps above, still in force after a request that did not mention it.
  EXPECT_NE(file.find("\"maxListeners\": 777"), std::string::npos);
  EXPECT_EQ(file.find("Morning"), std::string::npos);  // the title is not stored
}

TEST(Settings, ModeChangesResetTheAudio) {
  TestStation st;
  std::string tok = st.setUp();
  auto gen = [&] { return st.get("/api/status").json()["gen"].get<int>(); };
  int g0 = gen();
  // An unknown mode is ignored without an error, and naming the mode already in use changes
  // nothing. Only a real change raises gen, by exactly one.
  EXPECT_EQ(st.api("settings", {{"mode", "rock"}}, tok).json()["gen"], g0);
  EXPECT_EQ(st.api("settings", {{"mode", "podcast"}}, tok).json()["gen"], g0);
  auto j = st.api("settings", {{"mode", "muzik"}}, tok).json();
  EXPECT_EQ(j["mode"], "muzik");
  EXPECT_EQ(j["gen"], g0 + 1);
  EXPECT_EQ(gen(), g0 + 1);
}

TEST(Settings, PasswordChange) {
  TestStation st;
  std::string mine = st.setUp("first pass");
  std::string other = st.login("first pass");
  // One request, two outcomes: the station name takes effect in memory although the password part
  // is refused, but the refusal comes before the file is written. The successful change further
  // down saves the new name as well.
  expectError(st.api("settings", {{"newPassword", "second pass"}, {"oldPassword", "nope"}, {"station", "New Name"}}, mine),
              403, "pw_old", "The current password is incorrect.");
  EXPECT_EQ(st.get("/api/status").json()["station"], "New Name");
  EXPECT_NE(fileText(st.dataDir() + "/settings.json").find("Test FM"), std::string::npos);
  expectError(st.api("settings", {{"newPassword", "short"}, {"oldPassword", "first pass"}}, mine), 400,
              "pw_new_short", "The new password must be at least 8 characters.");
  ASSERT_EQ(st.api("settings", {{"newPassword", "second pass"}, {"oldPassword", "first pass"}}, mine).status, 200);
  // The session that changed the password lives on, while the other one, opened with the old
  // password, is ended.
  EXPECT_EQ(st.api("settings", {}, mine).status, 200);
  EXPECT_EQ(st.api("settings", {}, other).status, 401);
  EXPECT_EQ(st.api("login", {{"password", "first pass"}}).status, 403);
  st.login("second pass");
  EXPECT_NE(fileText(st.dataDir() + "/settings.json").find("New Name"), std::string::npos);
}

TEST(Sessions, ExpireAfterThirtyDays) {
  TestStation st;
  std::string tok = st.setUp();
  // Thirty days are 720 hours. At 719 the session still works; two hours later, at 721, it is gone
  // although it was used in between, so use does not extend it.
  st.clock().advance(std::chrono::hours(719));
  tvl::janitorSweep(st.server());
  EXPECT_EQ(st.api("settings", {}, tok).status, 200);
  st.clock().advance(std::chrono::hours(2));
  tvl::janitorSweep(st.server());
  EXPECT_EQ(st.api("settings", {}, tok).status, 401);
}

// Tokens are found by their digest, so how long a lookup takes says nothing
// about the tokens that are stored.
TEST(Sessions, KeptOnlyAsDigestsOfTheToken) {
  TestStation st;
  std::string tok = st.setUp();
  {
    std::lock_guard lk(st.server().mu);
    ASSERT_EQ(st.server().tokens.size(), 1u);
    const std::string& key = st.server().tokens.begin()->first;
    EXPECT_EQ(key.find(tok), std::string::npos);
    EXPECT_EQ(key, tvl::sha256(tok));
  }
  std::string near = tok;
  // Picks a letter that surely differs from the last one, so the token is wrong in its final
  // character only.
  near.back() = near.back() == 'A' ? 'B' : 'A';
  EXPECT_EQ(st.api("settings", {}, near).status, 401);
  EXPECT_EQ(st.api("settings", {}, tok).status, 200);
}

// Each station lives in its own block, so it is shut down before the next one opens the same
// directory. The token is declared outside to be tried again after the restart.
TEST(Restart, KeepsSettingsEndsSessionsAndSurvivesDamage) {
  std::string dir = makeTempDir();
  std::string tok;
  {
    TestStation st({dir});
    tok = st.setUp("correct horse", "Keep Me");
    st.api("settings", {{"approval", true}}, tok);
  }
  {
    TestStation st({dir});
    auto j = st.get("/api/status").json();
    EXPECT_EQ(j["station"], "Keep Me");
    EXPECT_EQ(j["approval"], true);
    EXPECT_EQ(j["mode"], "podcast");
    EXPECT_EQ(st.api("settings", {}, tok).status, 401);
    EXPECT_FALSE(exists(dir + "/setup-code.txt"));
    st.login("correct horse");
  }
  // The temporary stream closes at the end of the statement, so the damaged text is on disk before
  // the next station starts. The JSON breaks off at the password hash, and the station comes up
  // unconfigured with a new setup code.
  std::ofstream(dir + "/settings.json") << "{\"station\": \"Keep Me\", \"pwHash\": ";
  {
    TestStation st({dir});
    EXPECT_EQ(st.get("/api/status").json()["configured"], false);
    EXPECT_EQ(fileText(dir + "/setup-code.txt").size(), 7u);
    st.setUp("a new password");
  }
  std::filesystem::remove_all(dir);
}
