// When the station runs out of descriptors, new clients are still answered
// (the connections waiting longest for a request make room) or at least
// not left hanging (a waiting connection is taken and closed). The test
// process is the station's: it lowers its own descriptor limit and fills
// every free number below it, then gives everything back.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <dirent.h>

#include <memory>
#include <vector>

#include "support/bound_client.h"
#include "support/test_station.h"

using namespace tvltest;
using namespace std::chrono_literals;

namespace {

int highestOpenDescriptor() {
  int high = 0;
  DIR* d = opendir("/proc/self/fd");
  while (dirent* e = readdir(d)) high = std::max(high, std::atoi(e->d_name));
  closedir(d);
  return high;
}

// While it lives, no descriptor number is free: the limit sits just above
// the highest one in use, and the holes below it are filled.
class NoFreeDescriptors {
 public:
  NoFreeDescriptors() {
    getrlimit(RLIMIT_NOFILE, &saved_);
    rlimit low = saved_;
    low.rlim_cur = rlim_t(highestOpenDescriptor() + 1);
    setrlimit(RLIMIT_NOFILE, &low);
    for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) fillers_.push_back(fd);
  }
  ~NoFreeDescriptors() {
    for (int fd : fillers_) ::close(fd);
    setrlimit(RLIMIT_NOFILE, &saved_);
  }

 private:
  rlimit saved_{};
  std::vector<int> fillers_;
};

tvl::Timing uncapped() {
  tvl::Timing t = TestStationOptions::fastTiming();
  t.connectionsPerAddress = 0;
  t.headerTimeout = 60s;
  return t;
}

const std::string kAsk = "GET /api/status HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";

}  // namespace

// The asking socket is made before the limit bites and connects after: the
// station meets it with no descriptor free.
TEST(DescriptorExhaustion, IdleConnectionsMakeRoomForANewRequest) {
  TestStation st({"", uncapped()});
  std::vector<int> idle;
  for (int i = 0; i < 20; ++i) {
    idle.push_back(connectFrom("127.0.0.2", st.port()));
    ASSERT_GE(idle.back(), 0);
  }
  ASSERT_EQ(st.get("/api/status").status, 200);  // every idle one is accepted by now
  int ask = socketFrom("127.0.0.1");
  ASSERT_GE(ask, 0);
  std::size_t got = 0;
  {
    NoFreeDescriptors full;
    ASSERT_TRUE(connectSocket(ask, st.port()));
    ASSERT_TRUE(sendAllTo(ask, kAsk));
    EXPECT_TRUE(readsToClose(ask, 20s, &got));
  }
  EXPECT_GT(got, 0u);  // answered, not just closed
  ::close(ask);
  for (int fd : idle) ::close(fd);
}

// Two, so that the station meets one of them on each of its connection
// threads.
TEST(DescriptorExhaustion, WithNothingIdleNewConnectionsAreClosedNotLeftHanging) {
  TestStation st({"", uncapped()});
  int waiting[2] = {socketFrom("127.0.0.1"), socketFrom("127.0.0.1")};
  ASSERT_GE(waiting[0], 0);
  ASSERT_GE(waiting[1], 0);
  {
    NoFreeDescriptors full;
    for (int fd : waiting) {
      ASSERT_TRUE(connectSocket(fd, st.port()));
      ASSERT_TRUE(sendAllTo(fd, kAsk));
      EXPECT_TRUE(readsToClose(fd, 20s));
    }
  }
  for (int fd : waiting) ::close(fd);
  EXPECT_EQ(st.get("/api/status").status, 200);  // and with room again, served
}
