// One address opening more connections than the station may give it, each
// sending a request body a byte at a time, while the station is on air: the
// live listener must not notice.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>
#include <vector>

#include "relay/relay_fixture.h"
#include "support/bound_client.h"
#include "support/slow_build.h"

using namespace tvltest;
using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;

TEST(DripFlood, ALiveListenerPlaysOnWhileOneAddressDrips) {
  // This process holds every drip connection and the station's ends of them.
  rlimit rl{};
  getrlimit(RLIMIT_NOFILE, &rl);
  rl.rlim_cur = rl.rlim_max;
  setrlimit(RLIMIT_NOFILE, &rl);
  constexpr int kDrips = 1100;
  ASSERT_GT(rl.rlim_cur, rlim_t(3 * kDrips));

  OnAir a;
  OnAirWatch air(a);  // the console uploading, a listener hearing it
  ASSERT_EQ(air.listenerStatus(), 200);
  std::this_thread::sleep_for(1s);  // the relay runs before the flood

  auto floodStart = SteadyClock::now();
  std::vector<int> drips;
  for (int i = 0; i < kDrips; ++i) {
    int fd = connectFrom("127.0.0.2", a.st.port());
    if (fd < 0) continue;
    sendAllTo(fd, "POST /api/status HTTP/1.1\r\nHost: x\r\nContent-Length: 100000\r\n\r\n{");
    drips.push_back(fd);
  }
  // Three seconds of one more byte every half second on every connection.
  for (int round = 0; round < 6; ++round) {
    for (int fd : drips) (void)::send(fd, " ", 1, MSG_NOSIGNAL | MSG_DONTWAIT);
    std::this_thread::sleep_for(500ms);
  }
  air.stop();
  for (int fd : drips) ::close(fd);

  auto longestGap = air.longestGapSince(floodStart);
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(longestGap).count();
  std::cout << "longest gap during the drip flood: " << ms << " ms\n";
  EXPECT_LT(longestGap, 1s * kSlowBuild) << ms << " ms";
  EXPECT_GT(air.arrivals(), 10u);
  EXPECT_EQ(a.st.get("/api/status").json()["live"], true);
}
