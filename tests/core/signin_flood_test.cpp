// A burst of wrong sign-ins against a station that is on air: the password
// hashes must not freeze the relay, the listener or the status.
#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <mutex>
#include <thread>
#include <vector>

#include "relay/relay_fixture.h"
#include "support/slow_build.h"

using namespace tvltest;
using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;

TEST(SignInFlood, ListenerStatusAndBroadcastStayResponsive) {
  OnAir a;
  OnAirWatch air(a);  // the console uploading, a listener hearing it
  ASSERT_EQ(air.listenerStatus(), 200);

  std::atomic<bool> stop{false};
  // A page asking for the status every 100 ms: the slowest answer.
  std::atomic<long long> slowestStatusMs{0};
  std::atomic<int> statusFailures{0};
  std::thread poller([&] {
    while (!stop) {
      auto t0 = SteadyClock::now();
      Reply r = a.st.get("/api/status");
      long long ms = std::chrono::duration_cast<std::chrono::milliseconds>(SteadyClock::now() - t0).count();
      if (r.status != 200) ++statusFailures;
      if (ms > slowestStatusMs) slowestStatusMs = ms;
      std::this_thread::sleep_for(100ms);
    }
  });
  std::this_thread::sleep_for(1s);  // the relay runs before the flood

  // Four attempts from each of 75 addresses: as many as one address may hash
  // at once, so that together they keep every place of the hashes busy.
  constexpr int kFlood = 300;
  auto floodStart = SteadyClock::now();
  std::latch ready(kFlood);
  std::mutex repliesMu;
  std::map<std::string, int> replies;  // "status code" -> count
  std::vector<std::thread> flood;
  for (int i = 0; i < kFlood; ++i) {
    std::string from = "127.0.1." + std::to_string(1 + i / 4);
    flood.emplace_back([&, from] {
      ready.arrive_and_wait();
      Reply r = a.st.api("login", {{"password", "not the password"}}, "", from);
      auto j = r.json();
      std::string kind = std::to_string(r.status) + " " + (j.is_object() ? j.value("code", "") : r.body);
      std::lock_guard lk(repliesMu);
      ++replies[kind];
    });
  }
  for (auto& t : flood) t.join();
  auto floodEnd = SteadyClock::now();
  std::this_thread::sleep_for(1s);
  stop = true;
  air.stop();
  poller.join();

  // Every attempt was answered: a wrong password, or a quick refusal while
  // too many hashes were already waiting.
  int answered = 0;
  for (const auto& [kind, n] : replies) {
    EXPECT_TRUE(kind == "403 pw_wrong" || kind == "503 server_busy") << kind;
    answered += n;
  }
  EXPECT_EQ(answered, kFlood);
  EXPECT_LT(floodEnd - floodStart, 10s * kSlowBuild);

  auto longestGap = air.longestGapSince(floodStart);
  EXPECT_LT(longestGap, 1s * kSlowBuild) << std::chrono::duration_cast<std::chrono::milliseconds>(longestGap).count() << " ms";
  EXPECT_LT(slowestStatusMs.load(), 1000 * kSlowBuild);
  EXPECT_EQ(statusFailures.load(), 0);
  EXPECT_EQ(air.refusedUploads(), 0);
  EXPECT_EQ(a.st.get("/api/status").json()["live"], true);
}
