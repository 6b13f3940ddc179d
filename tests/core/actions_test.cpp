// Setup, sign-in, sign-out, status and settings through real HTTP, and the
// rules for requests from other computers through the handlers directly.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "audience/janitor.h"
#include "core/actions.h"
#include "core/files.h"
#include "core/server.h"
#include "support/fake_exchange.h"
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

void expectError(const Reply& r, int status, const std::string& code, const std::string& msg) {
  EXPECT_EQ(r.status, status) << r.body;
  auto j = r.json();
  EXPECT_EQ(j["ok"], false);
  EXPECT_EQ(j["code"], code) << r.body;
  EXPECT_EQ(j["error"], msg);
  EXPECT_TRUE(j["vars"].is_null());
}

// Runs an action as a request from another computer.
nlohmann::json remoteAction(tvl::Server& s, const std::string& name, const nlohmann::json& params,
                            const std::string& remote = "192.0.2.7:50000", int* status = nullptr) {
  FakeRequest req;
  req.remote = remote;
  req.method = "POST";
  tvl::Params p{params};
  try {
    auto out = runSync(tvl::api(s, name, p, req));
    if (status) *status = 200;
    return out;
  } catch (const tvl::ApiErr& e) {
    if (status) *status = e.code;
    return {{"code", e.ecode}};
  }
}
}  // namespace

TEST(Setup, FromThisComputer) {
  TestStation st;
  std::string codeFile = st.dataDir() + "/setup-code.txt";
  ASSERT_TRUE(exists(codeFile));
  EXPECT_EQ(fileText(codeFile).size(), 7u);
  struct stat info {};
  stat(codeFile.c_str(), &info);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_EQ(st.get("/api/status").json()["needCode"], false);
  EXPECT_FALSE(st.get("/api/status").json().contains("inviteOnly"));

  expectError(st.api("setup", {{"password", "seven77"}}), 400, "pw_short",
              "The password must be at least 8 characters.");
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
  for (const char* absent : {"duckDomain", "duckToken", "invites", "inviteOnly", "tunnel"})
    EXPECT_EQ(file.find(absent), std::string::npos) << absent;
  expectError(st.api("setup", {{"password", "whatever123"}}), 409, "setup_done", "Setup has already been completed.");
}

TEST(Setup, NameIsCleanedAndCut) {
  TestStation st;
  st.setUp("password1", " " + std::string(50, 'n') + " ");
  EXPECT_EQ(st.get("/api/status").json()["station"], std::string(40, 'n'));
}

TEST(Setup, FromAnotherComputer) {
  TestStation st;
  int status = 0;
  auto j = remoteAction(st.server(), "status", {}, "192.0.2.7:1", &status);
  EXPECT_EQ(j["needCode"], true);
  EXPECT_EQ(j["configured"], false);
  // Through the quick tunnel the request comes from here, yet is not local.
  FakeRequest tunneled;
  tunneled.remote = "127.0.0.1:5000";
  tunneled.headers.emplace("Cf-Ray", "abc");
  EXPECT_EQ(runSync(tvl::api(st.server(), "status", tvl::Params{}, tunneled))["needCode"], true);

  // Plain HTTP: never from elsewhere, whatever the code.
  std::string code;
  {
    std::lock_guard lk(st.server().mu);
    code = st.server().setupCode;
  }
  remoteAction(st.server(), "setup", {{"password", "password1"}, {"code", code}}, "192.0.2.7:1", &status);
  EXPECT_EQ(status, 403);
  EXPECT_EQ(remoteAction(st.server(), "setup", {{"password", "password1"}, {"code", code}})["code"], "setup_local");

  // HTTPS mode: the code decides; a wrong one waits.
  st.server().tls = true;
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(remoteAction(st.server(), "setup", {{"password", "password1"}, {"code", "WRONG2"}})["code"],
            "setup_code");
  EXPECT_GE(std::chrono::steady_clock::now() - t0, 490ms);
  std::string lower;
  for (char c : code) lower += char(std::tolower(c));
  auto ok = remoteAction(st.server(), "setup", {{"password", "password1"}, {"code", "  " + lower + " "}},
                         "[2001:db8::1]:443", &status);
  EXPECT_EQ(status, 200);
  EXPECT_TRUE(ok.contains("token"));
}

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
  // Sixteen sign-ins hash for about 0.8 s of CPU in all. Were they hashing
  // under the main lock, it would be taken nearly all that time; sampled
  // meanwhile, it is free nearly always.
  std::vector<std::thread> logins;
  for (int i = 0; i < 16; ++i) logins.emplace_back([&] { st.api("login", {{"password", "wrong one"}}); });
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
  struct Case {
    nlohmann::json in;
    std::int64_t max;
  } caps[] = {{0, 1}, {10000, 5000}, {2.9, 2}, {"50", 2}, {-3, 1}, {1e300, 1}, {777, 777}};
  for (const auto& c : caps) {
    auto j = st.api("settings", {{"maxListeners", c.in}}, tok).json();
    EXPECT_EQ(j["max"], c.max) << c.in;
  }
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
  EXPECT_NE(file.find("\"maxListeners\": 777"), std::string::npos);
  EXPECT_EQ(file.find("Morning"), std::string::npos);  // the title is not stored
}

TEST(Settings, ModeChangesResetTheAudio) {
  TestStation st;
  std::string tok = st.setUp();
  auto gen = [&] { return st.get("/api/status").json()["gen"].get<int>(); };
  int g0 = gen();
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
  expectError(st.api("settings", {{"newPassword", "second pass"}, {"oldPassword", "nope"}, {"station", "New Name"}}, mine),
              403, "pw_old", "The current password is incorrect.");
  EXPECT_EQ(st.get("/api/status").json()["station"], "New Name");
  EXPECT_NE(fileText(st.dataDir() + "/settings.json").find("Test FM"), std::string::npos);
  expectError(st.api("settings", {{"newPassword", "short"}, {"oldPassword", "first pass"}}, mine), 400,
              "pw_new_short", "The new password must be at least 8 characters.");
  ASSERT_EQ(st.api("settings", {{"newPassword", "second pass"}, {"oldPassword", "first pass"}}, mine).status, 200);
  EXPECT_EQ(st.api("settings", {}, mine).status, 200);
  EXPECT_EQ(st.api("settings", {}, other).status, 401);
  EXPECT_EQ(st.api("login", {{"password", "first pass"}}).status, 403);
  st.login("second pass");
  EXPECT_NE(fileText(st.dataDir() + "/settings.json").find("New Name"), std::string::npos);
}

TEST(Sessions, ExpireAfterThirtyDays) {
  TestStation st;
  std::string tok = st.setUp();
  st.clock().advance(std::chrono::hours(719));
  tvl::janitorSweep(st.server());
  EXPECT_EQ(st.api("settings", {}, tok).status, 200);
  st.clock().advance(std::chrono::hours(2));
  tvl::janitorSweep(st.server());
  EXPECT_EQ(st.api("settings", {}, tok).status, 401);
}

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
  std::ofstream(dir + "/settings.json") << "{\"station\": \"Keep Me\", \"pwHash\": ";
  {
    TestStation st({dir});
    EXPECT_EQ(st.get("/api/status").json()["configured"], false);
    EXPECT_EQ(fileText(dir + "/setup-code.txt").size(), 7u);
    st.setUp("a new password");
  }
  std::filesystem::remove_all(dir);
}
