// The station program with a 1,024-descriptor limit, flooded from one
// address with more connections than it has descriptors, each sending a
// request body a byte at a time: another address is still answered.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <iostream>
#include <thread>
#include <vector>

#include "support/bound_client.h"
#include "support/build_paths.h"
#include "support/http_client.h"
#include "support/process.h"
#include "support/test_station.h"

using namespace tvltest;
using namespace std::chrono_literals;

namespace {
constexpr long kStationDescriptors = 1024;
constexpr int kDrips = 1100;

// This process holds every drip connection: it needs more descriptors than
// the station has.
void raiseOwnLimit() {
  rlimit rl{};
  getrlimit(RLIMIT_NOFILE, &rl);
  rl.rlim_cur = rl.rlim_max;
  setrlimit(RLIMIT_NOFILE, &rl);
}
}  // namespace

TEST(DescriptorFlood, AnotherAddressIsAnsweredWhileOneDripsMoreConnectionsThanDescriptors) {
  raiseOwnLimit();
  rlimit own{};
  getrlimit(RLIMIT_NOFILE, &own);
  ASSERT_GT(own.rlim_cur, rlim_t(kDrips + 100));

  std::string dir = makeTempDir();
  int port = freePort();
  Process p(tvl::test::kStationBinary,
            {"-no-upnp", "-no-browser", "-port", std::to_string(port), "-data", dir + "/data"}, {},
            kStationDescriptors);
  ASSERT_TRUE(p.waitForOutput("Close the window to stop it.", 10s)) << p.err();

  std::vector<int> drips;
  for (int i = 0; i < kDrips; ++i) {
    int fd = connectFrom("127.0.0.2", port);
    if (fd < 0) continue;  // the backlog overflowed: that connection never held anything
    sendAllTo(fd, "POST /api/status HTTP/1.1\r\nHost: x\r\nContent-Length: 100000\r\n\r\n{");
    drips.push_back(fd);
  }
  EXPECT_GT(drips.size(), std::size_t(kStationDescriptors));
  // Each drip connection sends one more byte every half second.
  std::atomic<bool> done{false};
  std::thread drip([&] {
    while (!done) {
      for (int fd : drips) (void)::send(fd, " ", 1, MSG_NOSIGNAL | MSG_DONTWAIT);
      for (int i = 0; i < 25 && !done; ++i) std::this_thread::sleep_for(20ms);
    }
  });

  std::chrono::milliseconds slowest{0};
  int answered = 0;
  const int asks = 18;
  for (int i = 0; i < asks; ++i) {
    auto start = std::chrono::steady_clock::now();
    std::string raw = rawExchange(port, "GET /api/status HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", 3s);
    auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    slowest = std::max(slowest, took);
    if (statusLine(raw) == "HTTP/1.1 200 OK") ++answered;
  }
  done = true;
  drip.join();
  std::cout << "status answered " << answered << " of " << asks << ", slowest " << slowest.count() << " ms\n";
  RecordProperty("slowest_status_ms", int(slowest.count()));
  EXPECT_EQ(answered, asks);

  for (int fd : drips) ::close(fd);
  p.signal(SIGTERM);
  EXPECT_EQ(p.wait(10s), 0);
  std::filesystem::remove_all(dir);
}
