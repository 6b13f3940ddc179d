// A burst of joins from one address against a station that is on air and
// asks for approval: the flood is refused beyond its address's budget while
// a listener elsewhere joins and waits, and the playing listener hears no
// gap.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <latch>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "audience_support.h"
#include "relay/relay_fixture.h"
#include "support/slow_build.h"

using namespace tvltest;
using SteadyClock = std::chrono::steady_clock;

TEST(AudienceJoinFlood, OthersJoinAndTheListenerPlaysOn) {
  OnAir a;
  settings(a.st, a.token, {{"approval", true}});
  Cred playing = a.addListener();
  Stream listener(a.st.port(), OnAir::target(playing));
  ASSERT_EQ(listener.status(), 200);

  std::atomic<bool> stop{false};
  // The console: one upload every 250 ms.
  std::thread source([&] {
    for (int i = 0; !stop; ++i) {
      a.post(chunkBytes(i));
      std::this_thread::sleep_for(250ms);
    }
  });
  // The listener: the moments at which audio arrived.
  std::mutex arrivalsMu;
  std::vector<SteadyClock::time_point> arrivals;
  std::thread reader([&] {
    std::size_t had = 0;
    while (!stop) {
      std::size_t now = listener.readAtLeast(had + 1, 50ms).size();
      if (now > had) {
        std::lock_guard lk(arrivalsMu);
        arrivals.push_back(SteadyClock::now());
      }
      had = now;
    }
  });
  auto arrivedSince = [&](SteadyClock::time_point t) {
    std::lock_guard lk(arrivalsMu);
    return std::count_if(arrivals.begin(), arrivals.end(), [&](auto at) { return at > t; });
  };
  // Audio flows before the flood.
  ASSERT_TRUE(eventually([&] { return arrivedSince({}) >= 2; }, 5s));

  constexpr int kFlood = 200;
  auto floodStart = SteadyClock::now();
  std::latch ready(kFlood + 1);
  std::mutex repliesMu;
  std::map<std::string, int> replies;  // "status code" -> count
  std::vector<std::thread> flood;
  for (int i = 0; i < kFlood; ++i) {
    flood.emplace_back([&, i] {
      FromAddress from("127.0.0.2");
      ready.arrive_and_wait();
      Joined j = join(a.st, "Bot " + std::to_string(i));
      std::lock_guard lk(repliesMu);
      ++replies[std::to_string(j.status) + " " + j.body.value(j.status == 200 ? "status" : "code", "")];
    });
  }
  // A real listener at another address joins in the middle of it.
  Joined ann;
  std::thread real([&] {
    ready.arrive_and_wait();
    ann = join(a.st, "Ann");
  });
  for (auto& t : flood) t.join();
  real.join();
  // Audio still flows after it.
  auto floodEnd = SteadyClock::now();
  EXPECT_TRUE(eventually([&] { return arrivedSince(floodEnd) >= 2; }, 5s));
  stop = true;
  source.join();
  reader.join();

  EXPECT_EQ(replies, (std::map<std::string, int>{{"200 pending", 10}, {"429 busy", 20}, {"429 slow", 170}}));
  ASSERT_EQ(ann.status, 200) << ann.body;
  EXPECT_EQ(ann.body["status"], "pending");
  json d = a.st.api("dj", json::object(), a.token).json();
  EXPECT_EQ(d["pending"], 11);
  EXPECT_EQ(d["total"], 12);  // the flood's ten, Ann and the playing listener

  SteadyClock::duration longestGap{};
  for (std::size_t i = 1; i < arrivals.size(); ++i)
    if (arrivals[i] > floodStart) longestGap = std::max(longestGap, arrivals[i] - arrivals[i - 1]);
  long long gapMs = std::chrono::duration_cast<std::chrono::milliseconds>(longestGap).count();
  std::printf("longest gap during the flood: %lld ms\n", gapMs);
  EXPECT_LT(longestGap, 1s * kSlowBuild) << gapMs << " ms";
}
