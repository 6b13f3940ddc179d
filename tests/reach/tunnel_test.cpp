// The quick tunnel with a fake client script and a fake download server.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <fstream>
#include <thread>

#include "reach/cfd_file.h"
#include "reach/fakes.h"
#include "reach/tunnel.h"
#include "reach/tunnel_addr.h"
#include "reach/tunnel_fakes.h"
#include "support/build_paths.h"
#include "support/files.h"

using namespace tvl;
using namespace tvltest;

namespace {

// The pauses and the watchdog run on the station's fake clock: a test moves
// it to end them. The watchdog is out of the way unless a test wants it.
TestStationOptions tunnelTiming(std::chrono::milliseconds pause = 300ms, std::chrono::milliseconds watchdog = 1h) {
  TestStationOptions o;
  o.timing.tunnelPause = pause;
  o.timing.tunnelWatchdog = watchdog;
  return o;
}

// Moves the station's clock by d once n waits are under way on it. The
// DuckDNS updater always waits on it; a tunnel pause or watchdog makes two.
void advanceWhenWaiting(TestStation& st, std::chrono::milliseconds d, std::size_t n = 2) {
  ASSERT_TRUE(eventually([&] { return st.clock().waits() >= n; }));
  st.clock().advance(d);
}

// Lets the station's context catch up after the clock moved, where a test
// checks that nothing happens.
void settle() { std::this_thread::sleep_for(150ms); }

nlohmann::json tun(TestStation& st) {
  nlohmann::json dj;
  st.server().tunnel.info(dj);
  return dj;
}

bool tunState(TestStation& st, const std::string& state, const std::string& err = "",
              std::chrono::milliseconds deadline = 5000ms) {
  return eventually(
      [&] {
        auto t = tun(st);
        return t["tunState"] == state && t["tunErr"] == err;
      },
      deadline);
}

// Records every distinct tunnel state ("state/err") and percentage.
class StateTrail {
 public:
  explicit StateTrail(TestStation& st) : st_(st) {
    sample();  // the state before anything is switched on
    thread_ = std::thread([this] { run(); });
  }
  ~StateTrail() {
    stop_ = true;
    thread_.join();
  }
  std::vector<std::string> states() {
    std::lock_guard lk(mu_);
    return states_;
  }
  std::vector<int> pcts() {
    std::lock_guard lk(mu_);
    return pcts_;
  }
  // Whether want occurs in this order (not necessarily back to back).
  bool walked(const std::vector<std::string>& want) {
    size_t i = 0;
    for (const auto& x : states())
      if (i < want.size() && x == want[i]) ++i;
    return i == want.size();
  }
  // Waits for a state as tunState does, and records it: a state the test
  // waits for is in the trail even when it lasts less than one sampling step
  // of a busy machine (a client's exit until the test moves the clock on).
  bool reaches(const std::string& state, const std::string& err = "") {
    return eventually([&] { return sample() == state + "/" + err; }, 5000ms);
  }

 private:
  std::string sample() {
    std::lock_guard order(sampling_);  // readings are recorded in the order they were read
    auto t = tun(st_);
    std::string now = t["tunState"].get<std::string>() + "/" + t["tunErr"].get<std::string>();
    int pct = t["tunPct"];
    std::lock_guard lk(mu_);
    if (states_.empty() || states_.back() != now) states_.push_back(now);
    if (pcts_.empty() || pcts_.back() != pct) pcts_.push_back(pct);
    return now;
  }
  void run() {
    while (!stop_) {
      sample();
      std::this_thread::sleep_for(2ms);
    }
  }
  TestStation& st_;
  std::mutex sampling_;
  std::mutex mu_;
  std::vector<std::string> states_;
  std::vector<int> pcts_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// The console lines the tunnel prints. The station may outlive this
// object, so the lines live in a shared record.
class Prints {
 public:
  explicit Prints(TestStation& st) : seen_(std::make_shared<Seen>()) {
    st.server().tunnel.setPrint([seen = seen_](const std::string& l) {
      std::lock_guard g(seen->mu);
      seen->lines.push_back(l);
    });
  }
  std::vector<std::string> get() {
    std::lock_guard g(seen_->mu);
    return seen_->lines;
  }

 private:
  struct Seen {
    std::mutex mu;
    std::vector<std::string> lines;
  };
  std::shared_ptr<Seen> seen_;
};

}  // namespace

TEST(TunnelAddress, PatternSkipsTheApiHost) {
  struct {
    std::string line, want;
  } cases[] = {
      {"INF Requesting new quick Tunnel on https://api.trycloudflare.com...", ""},
      {"INF |  https://quiet-river-42.trycloudflare.com   |", "https://quiet-river-42.trycloudflare.com"},
      {"see https://api.trycloudflare.com and https://a-b.trycloudflare.com", "https://a-b.trycloudflare.com"},
      {"https://Upper.trycloudflare.com", ""},
      {"https://x.example.com", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(tunnelAddress(c.line), c.want) << c.line;
}

// A client the user installed: used as it is, switched on and off through
// the settings action.
TEST(Tunnel, UserClientComesUpAndSwitchesOff) {
  FakeClient fake("30", true);
  ScopedEnv env("TVL_CLOUDFLARED", fake.script);
  TestStation st(tunnelTiming());
  Prints prints(st);
  std::string token = st.setUp();
  EXPECT_EQ(tun(st)["tunState"], "off");
  EXPECT_EQ(tun(st)["tunCap"], true);
  ASSERT_EQ(st.api("settings", {{"tunnel", true}}, token).status, 200);
  st.server().tunnel.on();  // switching on again starts no second loop
  ASSERT_EQ(st.api("settings", {{"tunnel", true}}, token).status, 200);
  ASSERT_TRUE(tunState(st, "on"));
  EXPECT_EQ(tun(st)["tunUrl"], kFakeAddress + "/");
  EXPECT_EQ(prints.get(), std::vector<std::string>{"  Internet (Cloudflare): " + kFakeAddress + "/"});
  ASSERT_EQ(fake.starts(), 1u);
  std::string starts = fake.lines("starts")[0];
  EXPECT_EQ(starts.substr(starts.find(' ') + 1),
            "tunnel --no-autoupdate --url http://127.0.0.1:" + std::to_string(st.port()));
  EXPECT_NE(readFile(st.dataDir() + "/settings.json").find("\"tunnel\": true"), std::string::npos);
  ASSERT_TRUE(eventually([&] { return fake.lines("pids").size() == 2; }));

  ASSERT_EQ(st.api("settings", {{"tunnel", false}}, token).status, 200);
  auto t = tun(st);
  EXPECT_EQ(t["tunState"], "off");
  EXPECT_EQ(t["tunUrl"], "");
  EXPECT_TRUE(eventually([&] { return allGone(fake.lines("pids")); }, 2000ms));
  st.clock().advance(1h);
  settle();
  EXPECT_EQ(fake.starts(), 1u);
  EXPECT_EQ(tun(st)["tunState"], "off");
}

// A client that keeps exiting is restarted after the pause, which doubles
// from one exit to the next; switching off during a pause stops it for good.
// Killing it from outside counts alike.
TEST(Tunnel, RestartAfterExitAndOffDuringPause) {
  FakeClient fake("0.3", true);
  ScopedEnv env("TVL_CLOUDFLARED", fake.script);
  TestStation st(tunnelTiming(400ms));
  StateTrail trail(st);
  st.server().tunnel.on();
  ASSERT_TRUE(trail.reaches("err", "exited"));
  advanceWhenWaiting(st, 399ms);
  settle();
  EXPECT_EQ(fake.starts(), 1u);
  st.clock().advance(1ms);
  ASSERT_TRUE(eventually([&] { return fake.starts() == 2; }));
  ASSERT_TRUE(eventually([&] { return fake.lines("pids").size() == 4 && allGone(fake.lines("pids")); }));
  ASSERT_TRUE(trail.reaches("err", "exited"));  // the second exit: a pause of 800 ms follows
  advanceWhenWaiting(st, 400ms);
  settle();
  EXPECT_EQ(fake.starts(), 2u);
  st.server().tunnel.off();
  st.clock().advance(1h);
  settle();
  EXPECT_EQ(fake.starts(), 2u);
  EXPECT_EQ(tun(st)["tunState"], "off");
  // The short-lived states ("start", "on") may fall between two samples on a
  // busy machine; the restarts themselves are counted by the fake client.
  EXPECT_TRUE(trail.walked({"off/", "err/exited", "off/"})) << nlohmann::json(trail.states()).dump();
  EXPECT_TRUE(allGone(fake.lines("pids")));
}

TEST(Tunnel, KilledFromOutsideIsRestarted) {
  FakeClient fake("30", true);
  ScopedEnv env("TVL_CLOUDFLARED", fake.script);
  TestStation st(tunnelTiming(300ms));
  st.server().tunnel.on();
  ASSERT_TRUE(tunState(st, "on"));
  ASSERT_TRUE(eventually([&] { return fake.lines("pids").size() == 2; }));
  kill(std::stoi(fake.lines("pids")[0]), SIGKILL);
  EXPECT_TRUE(tunState(st, "err", "exited", 2000ms));
  advanceWhenWaiting(st, 300ms);
  EXPECT_TRUE(eventually([&] { return fake.starts() == 2; }, 3000ms));
  EXPECT_TRUE(tunState(st, "on"));
  st.server().tunnel.off();
  EXPECT_TRUE(eventually([&] { return allGone(fake.lines("pids")); }, 2000ms));
}

// A client that never announces an address is killed when the watchdog's
// time has passed on the station's clock, not a moment before.
TEST(Tunnel, WatchdogKillsASilentClient) {
  FakeClient fake("30", false);
  ScopedEnv env("TVL_CLOUDFLARED", fake.script);
  TestStation st(tunnelTiming(300ms, 600ms));
  st.server().tunnel.on();
  ASSERT_TRUE(tunState(st, "start"));
  ASSERT_TRUE(eventually([&] { return fake.lines("pids").size() == 2; }));
  advanceWhenWaiting(st, 599ms);
  settle();
  EXPECT_EQ(tun(st)["tunState"], "start");
  EXPECT_FALSE(allGone(fake.lines("pids")));
  st.clock().advance(1ms);
  ASSERT_TRUE(tunState(st, "err", "timeout", 3000ms));
  EXPECT_TRUE(eventually([&] { return allGone(fake.lines("pids")); }, 2000ms));
  advanceWhenWaiting(st, 300ms);
  EXPECT_TRUE(eventually([&] { return fake.starts() >= 2; }, 3000ms));
  st.server().tunnel.off();
  EXPECT_TRUE(eventually([&] { return allGone(fake.lines("pids")); }, 2000ms));
}

TEST(Tunnel, StopAllKillsTheClient) {
  FakeClient fake("30", true);
  ScopedEnv env("TVL_CLOUDFLARED", fake.script);
  TestStation st(tunnelTiming());
  st.server().tunnel.on();
  ASSERT_TRUE(tunState(st, "on"));
  ASSERT_TRUE(eventually([&] { return fake.lines("pids").size() == 2; }));
  QuickTunnel::stopAll();
  EXPECT_TRUE(eventually([&] { return allGone(fake.lines("pids")); }, 1000ms));
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(fake.starts(), 1u);
}

namespace {

// A download server for the station's own copy of the client.
struct Release {
  explicit Release(std::string body, int status = 200)
      : body(std::move(body)), http([this, status](const SeenRequest&) {
          FakeAnswer a{status, this->body};
          a.piece = 64 << 10;
          a.pieceGap = 15ms;
          return a;
        }) {}
  std::string body;
  FakeHttp http;
};

std::string sha256Of(const std::string& dir, const std::string& body) {
  std::string p = dir + "/digest-input";
  std::ofstream(p, std::ios::binary) << body;
  std::string d = sha256File(p);
  std::remove(p.c_str());
  return d;
}

}  // namespace

// No client present: the station downloads it, checks its digest and runs
// it; the client exits and is restarted; switching off in the pause ends it.
TEST(Tunnel, DownloadThenRunThenRestart) {
  FakeClient fake("0.3", true);
  std::string client = FakeClient::text(fake.dir, "0.3", true, (1 << 20) + 4096);
  Release rel(client);
  ScopedEnv noUser("TVL_CLOUDFLARED", std::nullopt);
  ScopedEnv url("TVL_CLOUDFLARED_URL", rel.http.url("/rel/"));
  ScopedEnv sum("TVL_CLOUDFLARED_SHA256", sha256Of(fake.dir, client));
  TestStation st(tunnelTiming(500ms));
  StateTrail trail(st);
  st.server().tunnel.on();
  ASSERT_TRUE(eventually([&] { return fake.starts() == 1; }, 8000ms));
  ASSERT_TRUE(trail.reaches("err", "exited"));
  advanceWhenWaiting(st, 500ms);
  ASSERT_TRUE(eventually([&] { return fake.starts() == 2; }));
  ASSERT_TRUE(eventually([&] { return fake.lines("pids").size() == 4 && allGone(fake.lines("pids")); }));
  ASSERT_TRUE(trail.reaches("err", "exited"));
  st.server().tunnel.off();
  st.clock().advance(1h);
  settle();
  EXPECT_EQ(fake.starts(), 2u);
  EXPECT_TRUE(trail.walked({"off/", "download/", "err/exited", "off/"})) << nlohmann::json(trail.states()).dump();
  auto pcts = trail.pcts();
  EXPECT_GE(pcts.size(), 2u) << nlohmann::json(pcts).dump();
  EXPECT_TRUE(std::is_sorted(pcts.begin(), pcts.end()));
  EXPECT_EQ(pcts.back(), 100);
  EXPECT_EQ(tun(st)["tunPct"], 100);
  auto seen = rel.http.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].target.rfind("/rel/cloudflared-linux-", 0), 0u) << seen[0].target;
  EXPECT_EQ(seen[0].headers["User-Agent"], "Tavrilo/1.5.4");
  std::string path = st.dataDir() + "/bin/cloudflared";
  EXPECT_EQ(readFile(path), client);
  struct stat sb {};
  ASSERT_EQ(stat(path.c_str(), &sb), 0);
  EXPECT_EQ(sb.st_mode & 0777, 0755u);
  EXPECT_FALSE(std::filesystem::exists(path + ".part"));

  // The copy is checked again at the next switch-on and not fetched anew.
  st.server().tunnel.on();
  EXPECT_TRUE(tunState(st, "on"));
  st.server().tunnel.off();
  EXPECT_EQ(rel.http.count(), 1u);
  EXPECT_TRUE(eventually([&] { return allGone(fake.lines("pids")); }, 2000ms));
}

// A failed download leaves no file, shows "dl" and switches the tunnel off;
// nothing unchecked is ever run.
TEST(Tunnel, BadDownloadsAreNeverRun) {
  FakeClient fake("30", true);
  std::string good = FakeClient::text(fake.dir, "30", true, (1 << 20) + 100);
  std::string goodSum = sha256Of(fake.dir, good);
  std::string tampered = good;
  tampered[tampered.size() - 2] = 'y';
  struct Case {
    const char* name;
    std::string body;
    int status;
    std::string sum;
    bool insecure;
  } cases[] = {
      {"too small", "#!/bin/sh\nexit 0\n", 200, "", false},
      {"wrong digest", tampered, 200, goodSum, false},
      {"not found", good, 404, goodSum, false},
      {"plain http elsewhere", good, 200, goodSum, true},
  };
  for (auto& c : cases) {
    Release rel(c.body, c.status);
    ScopedEnv noUser("TVL_CLOUDFLARED", std::nullopt);
    // 192.0.2.1 is never contacted: the address is refused before any
    // connection is made.
    ScopedEnv url("TVL_CLOUDFLARED_URL", c.insecure ? "http://192.0.2.1/rel/" : rel.http.url("/rel/"));
    ScopedEnv sum("TVL_CLOUDFLARED_SHA256", c.sum.empty() ? sha256Of(fake.dir, c.body) : c.sum);
    TestStation st(tunnelTiming());
    st.server().tunnel.on();
    EXPECT_TRUE(tunState(st, "err", "dl")) << c.name;
    std::string bin = st.dataDir() + "/bin/cloudflared";
    EXPECT_FALSE(std::filesystem::exists(bin)) << c.name;
    EXPECT_FALSE(std::filesystem::exists(bin + ".part")) << c.name;
    EXPECT_EQ(fake.starts(), 0u) << c.name;
    // The tunnel is no longer wanted: switching on tries again.
    std::size_t asked = rel.http.count();
    st.server().tunnel.on();
    EXPECT_TRUE(eventually([&] { return rel.http.count() == asked + (c.insecure ? 0 : 1); })) << c.name;
    EXPECT_TRUE(tunState(st, "err", "dl")) << c.name;
  }
}

TEST(Tunnel, StaleOwnCopyIsReplaced) {
  FakeClient fake("30", true);
  std::string client = FakeClient::text(fake.dir, "30", true, (1 << 20) + 100);
  Release rel(client);
  ScopedEnv noUser("TVL_CLOUDFLARED", std::nullopt);
  ScopedEnv url("TVL_CLOUDFLARED_URL", rel.http.url("/rel/"));
  ScopedEnv sum("TVL_CLOUDFLARED_SHA256", sha256Of(fake.dir, client));
  TestStation st(tunnelTiming());
  std::filesystem::create_directories(st.dataDir() + "/bin");
  std::ofstream(st.dataDir() + "/bin/cloudflared") << "#!/bin/sh\n#" << std::string(2 << 20, 'z') << "\n";
  st.server().tunnel.on();
  EXPECT_TRUE(tunState(st, "on"));
  EXPECT_EQ(rel.http.count(), 1u);
  EXPECT_EQ(readFile(st.dataDir() + "/bin/cloudflared"), client);
  st.server().tunnel.off();
  EXPECT_TRUE(eventually([&] { return allGone(fake.lines("pids")); }, 2000ms));
}

// A cloudflared on PATH is of no checked release: the station fetches and
// runs its own checked copy instead.
TEST(Tunnel, ClientOnPathIsNeverRun) {
  FakeClient onPath("30", true), own("30", true);
  std::string client = FakeClient::text(own.dir, "30", true, (1 << 20) + 100);
  Release rel(client);
  const char* path = std::getenv("PATH");
  ScopedEnv search("PATH", onPath.dir + ":" + (path ? path : "/usr/bin:/bin"));
  ScopedEnv noUser("TVL_CLOUDFLARED", std::nullopt);
  ScopedEnv url("TVL_CLOUDFLARED_URL", rel.http.url("/rel/"));
  ScopedEnv sum("TVL_CLOUDFLARED_SHA256", sha256Of(own.dir, client));
  TestStation st(tunnelTiming());
  st.server().tunnel.on();
  EXPECT_TRUE(tunState(st, "on"));
  EXPECT_EQ(rel.http.count(), 1u);
  EXPECT_EQ(own.starts(), 1u);
  EXPECT_EQ(onPath.starts(), 0u);
  EXPECT_TRUE(readFile(st.dataDir() + "/bin/cloudflared") == client);
  st.server().tunnel.off();
  EXPECT_TRUE(eventually([&] { return allGone(own.lines("pids")); }, 2000ms));
}

// TVL_CLOUDFLARED naming a file that is not there: the checked client is
// downloaded to that path (missing folders made 0750, the file 0755), then
// used as it is at the next switch-on. A file that is there is never
// fetched over, and the station's own folder is left alone.
TEST(Tunnel, NamedMissingClientIsDownloadedThere) {
  FakeClient fake("30", true);
  std::string client = FakeClient::text(fake.dir, "30", true, (1 << 20) + 100);
  Release rel(client);
  std::string named = fake.dir + "/tools/cf/cloudflared";
  ScopedEnv user("TVL_CLOUDFLARED", named);
  ScopedEnv url("TVL_CLOUDFLARED_URL", rel.http.url("/rel/"));
  ScopedEnv sum("TVL_CLOUDFLARED_SHA256", sha256Of(fake.dir, client));
  TestStation st(tunnelTiming());
  st.server().tunnel.on();
  ASSERT_TRUE(tunState(st, "on"));
  EXPECT_EQ(rel.http.count(), 1u);
  EXPECT_TRUE(readFile(named) == client);
  EXPECT_FALSE(std::filesystem::exists(named + ".part"));
  EXPECT_FALSE(std::filesystem::exists(st.dataDir() + "/bin"));
  struct stat sb {};
  ASSERT_EQ(stat(named.c_str(), &sb), 0);
  EXPECT_EQ(sb.st_mode & 0777, 0755u);
  ASSERT_EQ(stat((fake.dir + "/tools").c_str(), &sb), 0);
  EXPECT_EQ(sb.st_mode & 0777, 0750u);
  st.server().tunnel.off();
  ASSERT_TRUE(eventually([&] { return allGone(fake.lines("pids")); }, 2000ms));

  st.server().tunnel.on();
  EXPECT_TRUE(tunState(st, "on"));
  EXPECT_EQ(rel.http.count(), 1u);
  EXPECT_EQ(fake.starts(), 2u);
  st.server().tunnel.off();
  EXPECT_TRUE(eventually([&] { return allGone(fake.lines("pids")); }, 2000ms));
}

// The real program: Ctrl+C while the client runs ends the station with
// status 0 and leaves no client process behind.
TEST(Tunnel, InterruptLeavesNoClientBehind) {
  FakeClient fake("60", true);
  std::string data = makeTempDir();
  std::ofstream(data + "/settings.json")
      << R"({"station":"T","tagline":"","pwSalt":"c2FsdA","pwHash":"aGFzaA","tunnel":true})";
  int out[2];
  ASSERT_EQ(pipe(out), 0);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  posix_spawn_file_actions_addclose(&fa, out[0]);
  std::vector<std::string> args = {tvl::test::kStationBinary, "-port", "0", "-no-upnp", "-no-browser", "-lang", "en", "-data", data};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> envs = {"TVL_CLOUDFLARED=" + fake.script, "PATH=/usr/bin:/bin"};
  std::vector<char*> envp;
  for (auto& e : envs) envp.push_back(e.data());
  envp.push_back(nullptr);
  pid_t pid = -1;
  ASSERT_EQ(posix_spawn(&pid, tvl::test::kStationBinary, &fa, nullptr, argv.data(), envp.data()), 0);
  posix_spawn_file_actions_destroy(&fa);
  close(out[1]);
  std::string text;
  auto deadline = std::chrono::steady_clock::now() + 10s;
  while (text.find("Internet (Cloudflare): " + kFakeAddress + "/") == std::string::npos &&
         std::chrono::steady_clock::now() < deadline) {
    pollfd p{out[0], POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) continue;
    char buf[4096];
    ssize_t n = read(out[0], buf, sizeof buf);
    if (n <= 0) break;
    text.append(buf, size_t(n));
  }
  EXPECT_NE(text.find("  Internet (Cloudflare): " + kFakeAddress + "/\n"), std::string::npos) << text;
  ASSERT_TRUE(eventually([&] { return fake.lines("pids").size() == 2; }));
  kill(pid, SIGINT);
  int status = -1;
  waitpid(pid, &status, 0);
  close(out[0]);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_TRUE(eventually([&] { return allGone(fake.lines("pids")); }, 2000ms));
  std::error_code ec;
  std::filesystem::remove_all(data, ec);
}
