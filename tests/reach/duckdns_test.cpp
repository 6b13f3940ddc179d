// The DuckDNS updater against a fake update endpoint on this computer.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "reach/duck_rules.h"
#include "reach/fakes.h"
#include "support/test_station.h"

using namespace tvl;
using namespace tvltest;

namespace {
const std::string kToken = "0123abcd-4567-89ef-aaaa-bbbbccccdddd";
}

// duckName reduces what was typed to the bare name: blanks, scheme, port, path and the DuckDNS
// ending go, and letters become lower case. Another domain is left whole, and duckValid then
// refuses it for its dots.
TEST(DuckRules, NamesAndTokens) {
  struct {
    std::string typed, name;
  } names[] = {
      {"my-radio", "my-radio"},
      {"  HTTPS://My-Radio.DuckDNS.org:8000/console.html ", "my-radio"},
      {"http://abc.duckdns.org/", "abc"},
      {"abc.example.org", "abc.example.org"},
      {"", ""},
  };
  for (const auto& c : names) EXPECT_EQ(duckName(c.typed), c.name) << c.typed;

  struct {
    std::string name, token;
    bool ok;
  } valid[] = {
      {"my-radio", kToken, true},
      {"a", "0123456789abcdef0123", true},
      {std::string(63, 'a'), kToken, true},
      {std::string(64, 'a'), kToken, false},
      {"-radio", kToken, false},
      {"radio-", kToken, false},
      {"ra.dio", kToken, false},
      {"Radio", kToken, false},
      {"radio", "0123456789abcdef012", false},  // 19 characters
      {"radio", std::string(65, 'a'), false},
      {"radio", "0123456789abcdef012g", false},
      {"radio", "", false},
  };
  for (const auto& c : valid) EXPECT_EQ(duckValid(c.name, c.token), c.ok) << c.name << " / " << c.token;
}

TEST(DuckUpdate, AnswersOfTheEndpoint) {
  struct {
    FakeAnswer answer;
    std::string want;
  } cases[] = {
      {{200, "OK"}, "ok"},
      {{200, "  OK\nextra"}, "ok"},
      {{200, "KO\n"}, "ko"},
      {{500, "KO"}, "ko"},  // the status code is not looked at
      {{200, ""}, "err"},
      {{200, "<html>gateway</html>"}, "err"},
      {{200, "OK", 2000ms}, "err"},  // too late
  };
  for (const auto& c : cases) {
    // A new server for each case, so its request list must hold exactly one entry.
    FakeHttp fake([&](const SeenRequest&) { return c.answer; });
    ScopedEnv env("TVL_DUCKDNS_URL", fake.url("/update"));
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(duckUpdate("my radio&x", kToken, 300ms), c.want) << c.answer.body;
    // The late answer comes after 2000 ms, so staying under 1500 ms shows that the 300 ms limit
    // ended the call.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 1500ms);
    auto seen = fake.requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].method, "GET");
    // The blank and the "&" of the name must be percent-encoded; a bare "&" would start a new
    // parameter.
    EXPECT_EQ(seen[0].target, "/update?domains=my%20radio%26x&token=" + kToken + "&ip=");
    EXPECT_EQ(seen[0].headers["User-Agent"], "Tavrilo/1.5.4");
  }
  // Nobody listening at all.
  int port;
  {
    // Borrows a free port and gives it up again at the end of the block, so the address is well
    // formed but the connection finds no listener.
    FakeHttp gone([](const SeenRequest&) { return FakeAnswer{}; });
    port = gone.port();
  }
  ScopedEnv env("TVL_DUCKDNS_URL", "http://127.0.0.1:" + std::to_string(port) + "/update");
  EXPECT_EQ(duckUpdate("radio", kToken, 300ms), "err");
}

namespace {

// A station whose updater talks to a fake endpoint with a changeable answer. Each reply fetched
// through settings() and status() is kept, so a test can check at the end that none of them showed
// the token.
struct DuckStation {
  explicit DuckStation(std::string first, std::chrono::milliseconds every = std::chrono::minutes(5))
      : answer(std::move(first)),
        fake([this](const SeenRequest&) {
          std::lock_guard lk(mu);
          return FakeAnswer{200, answer};
        }),
        env("TVL_DUCKDNS_URL", fake.url("/update")),
        st(options(every)),
        token(st.setUp()) {}
  // Static, because it runs in the initializer list, before the station exists.
  static TestStationOptions options(std::chrono::milliseconds every) {
    TestStationOptions o;
    o.timing.duckEvery = every;
    o.timing.duckTimeout = 1000ms;
    return o;
  }
  nlohmann::json settings(const nlohmann::json& body, int want = 200) {
    Reply r = st.api("settings", body, token);
    EXPECT_EQ(r.status, want) << r.body;
    replies.push_back(r.body);
    return r.json();
  }
  nlohmann::json status() {
    Reply r = st.api("status", nlohmann::json::object(), token);
    replies.push_back(r.body);
    return r.json();
  }
  // The update runs in the background after the save has been answered, so its result has to be
  // polled for.
  bool statusBecomes(const std::string& s) {
    return eventually([&] { return status()["duckStatus"] == s; });
  }
  std::string settingsFile() {
    std::ifstream f(st.dataDir() + "/settings.json");
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
  }
  // The order of the members matters. The handler uses mu and answer, the variable needs the
  // server's port, and the station starts after the variable is set. Destruction runs backwards,
  // so the station ends while the endpoint still answers.
  std::mutex mu;
  std::string answer;  // guarded by mu
  FakeHttp fake;
  ScopedEnv env;
  TestStation st;
  std::string token;
  std::vector<std::string> replies;
};

}  // namespace

TEST(DuckSettings, SaveUpdateAndAddress) {
  DuckStation d("OK");
  EXPECT_EQ(d.status()["duckStatus"], "");
  // Name and token are given as a person might paste them; both must be stored cleaned.
  auto r = d.settings({{"duckDomain", "https://My-Radio.duckdns.org:8000/x"}, {"duckToken", " " + kToken + " "}});
  // The save answers at once with "wait", and the address stays empty until the endpoint has
  // accepted the update.
  EXPECT_EQ(r["duckStatus"], "wait");
  EXPECT_EQ(r["duckDomain"], "my-radio");
  EXPECT_EQ(r["duckSet"], true);
  EXPECT_EQ(r["duckUrl"], "");
  ASSERT_TRUE(d.statusBecomes("ok"));
  auto s = d.status();
  EXPECT_EQ(s["duckUrl"], "http://my-radio.duckdns.org:" + std::to_string(d.st.port()) + "/");
  EXPECT_EQ(s["duckAt"], d.st.clock().unixNow());
  EXPECT_NE(d.settingsFile().find("\"duckToken\": \"" + kToken + "\""), std::string::npos);
  EXPECT_EQ(d.fake.requests().back().target, "/update?domains=my-radio&token=" + kToken + "&ip=");

  // Saving the form again with an empty token and the same name keeps the
  // stored token; a request without the DuckDNS keys leaves them alone.
  d.settings({{"duckDomain", "my-radio"}, {"duckToken", ""}});
  ASSERT_TRUE(d.statusBecomes("ok"));
  EXPECT_EQ(d.fake.requests().back().target, "/update?domains=my-radio&token=" + kToken + "&ip=");
  // Counted here so that the check after the removal covers both steps: neither the title change
  // nor the removal may call the endpoint.
  std::size_t calls = d.fake.count();
  r = d.settings({{"title", "Morning show"}});
  EXPECT_EQ(r["duckStatus"], "ok");
  EXPECT_EQ(r["duckSet"], true);

  // Removing clears both; the next pass empties the status.
  r = d.settings({{"duckRemove", true}});
  EXPECT_EQ(r["duckSet"], false);
  EXPECT_EQ(r["duckDomain"], "");
  ASSERT_TRUE(d.statusBecomes(""));
  EXPECT_EQ(d.fake.count(), calls);
  // No DuckDNS key may stay in the file, not even an empty one.
  EXPECT_EQ(d.settingsFile().find("duck"), std::string::npos);

  for (const auto& body : d.replies) EXPECT_EQ(body.find(kToken), std::string::npos) << body;
}

TEST(DuckSettings, BadNameOrTokenChangesNothing) {
  DuckStation d("OK");
  d.settings({{"duckDomain", "radio"}, {"duckToken", kToken}});
  ASSERT_TRUE(d.statusBecomes("ok"));
  // The whole text is kept, so any change a refused request makes to the file would show.
  std::string before = d.settingsFile();
  nlohmann::json bad[] = {
      {{"duckDomain", "-radio"}, {"duckToken", kToken}},
      {{"duckDomain", "radio"}, {"duckToken", "short"}},
      {{"duckDomain", "other"}, {"duckToken", ""}},  // a new name needs its token
      {{"duckToken", kToken}},                      // no name at all
      {{"duckDomain", "radio"}, {"duckToken", kToken + "!"}},
  };
  for (const auto& body : bad) {
    auto r = d.settings(body, 400);
    EXPECT_EQ(r["code"], "dd_bad") << body;
    EXPECT_EQ(r["error"], "Check the DuckDNS name and token.");
  }
  EXPECT_EQ(d.settingsFile(), before);
  auto s = d.status();
  EXPECT_EQ(s["duckDomain"], "radio");
  EXPECT_EQ(s["duckStatus"], "ok");
  for (const auto& body : d.replies) EXPECT_EQ(body.find(kToken), std::string::npos) << body;
}

// The updater keeps its own rhythm on the station's clock: a pass every
// duckEvery from the start, whatever wake-ups came in between.
TEST(DuckSettings, RefusalAndTicker) {
  DuckStation d("KO", 300000ms);
  d.settings({{"duckDomain", "radio"}, {"duckToken", kToken}});
  ASSERT_TRUE(d.statusBecomes("ko"));
  EXPECT_EQ(d.status()["duckUrl"], "");
  std::size_t calls = d.fake.count();
  // Before each step the test waits until the updater is waiting on the station's clock, so that
  // the step falls on that wait.
  ASSERT_TRUE(eventually([&] { return d.st.clock().waits() == 1; }));
  // One millisecond short of five minutes. The real sleep that follows gives an early pass the
  // time to reach the endpoint and be counted; the last millisecond then has to bring exactly one
  // call.
  d.st.clock().advance(299999ms);
  std::this_thread::sleep_for(150ms);
  EXPECT_EQ(d.fake.count(), calls);
  d.st.clock().advance(1ms);
  EXPECT_TRUE(eventually([&] { return d.fake.count() == calls + 1; }));
  ASSERT_TRUE(eventually([&] { return d.st.clock().waits() == 1; }));
  d.st.clock().advance(300000ms);
  EXPECT_TRUE(eventually([&] { return d.fake.count() == calls + 2; }));
  {
    // The handler reads answer on a server thread. The block frees the lock before the clock moves
    // on and the next pass asks.
    std::lock_guard lk(d.mu);
    d.answer = "OK";
  }
  ASSERT_TRUE(eventually([&] { return d.st.clock().waits() == 1; }));
  d.st.clock().advance(300000ms);
  EXPECT_TRUE(d.statusBecomes("ok"));
}
