// Sign-in attempts count per client address: a flood of wrong passwords
// from one address neither locks the owner out nor earns many guesses.
#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/server.h"
#include "support/eventually.h"
#include "support/test_station.h"

using namespace tvltest;
using namespace std::chrono_literals;

namespace signin_limit {

const std::string kRight = "correct horse";
const nlohmann::json kWrongPassword = {{"password", "not the password"}};
const nlohmann::json kRightPassword = {{"password", kRight}};
const std::string kFlooder = "127.0.0.2";  // the owner signs in from 127.0.0.1

// "status code" of a reply, e.g. "429 slow".
std::string kindOf(const Reply& r) {
  auto j = r.json();
  return std::to_string(r.status) + " " + (j.is_object() ? j.value("code", "") : r.body);
}

// Replies of many threads, counted by kind.
class Tally {
 public:
  void add(const Reply& r) {
    std::lock_guard lk(mu_);
    ++byKind_[kindOf(r)];
  }
  int total() const {
    std::lock_guard lk(mu_);
    int n = 0;
    for (const auto& [kind, count] : byKind_) n += count;
    return n;
  }
  int of(const std::string& kind) const {
    std::lock_guard lk(mu_);
    auto it = byKind_.find(kind);
    return it == byKind_.end() ? 0 : it->second;
  }
  std::map<std::string, int> all() const {
    std::lock_guard lk(mu_);
    return byKind_;
  }

 private:
  mutable std::mutex mu_;
  std::map<std::string, int> byKind_;
};

}  // namespace signin_limit

using namespace signin_limit;

TEST(SignInLimit, AFloodFromOneAddressNeitherLocksOutTheOwnerNorGetsManyGuesses) {
  TestStationOptions o;
  o.timing.loginDelay = 5ms;  // the delay is not what is under test here
  TestStation st(o);
  st.setUp(kRight);
  tvl::Server& s = st.server();

  // The flood's first wave: 64 wrong sign-ins at once, whose hashes are held
  // in flight here, as a busy pool would hold them.
  tvl::Signal release;
  std::atomic<bool> holding{true};
  std::atomic<int> held{0};
  s.pwHash.beforeHash = [&]() -> tvl::Task<void> {
    if (!holding) co_return;
    ++held;
    co_await tvl::awaitSignal(&release);
  };
  constexpr int kWave = 64;
  Tally wave;
  std::latch ready(kWave);
  std::vector<std::thread> waveThreads;
  for (int i = 0; i < kWave; ++i)
    waveThreads.emplace_back([&] {
      ready.arrive_and_wait();
      wave.add(st.api("login", kWrongPassword, "", kFlooder));
    });
  EXPECT_TRUE(eventually([&] { return wave.total() + held == kWave; }, 15s)) << wave.total() << " " << held;
  // The address has four hashes in flight at most; the rest of it is refused
  // at once, beyond its budget or its share of the hashes.
  EXPECT_EQ(held.load(), 4);
  EXPECT_EQ(wave.of("429 slow"), kWave - held) << ::testing::PrintToString(wave.all());

  // Meanwhile the owner signs in from another address.
  holding = false;
  Reply owner = st.api("login", kRightPassword);
  EXPECT_EQ(owner.status, 200) << owner.body;
  release.fire();
  for (auto& t : waveThreads) t.join();
  EXPECT_EQ(wave.of("403 pw_wrong"), held.load());

  // A flood that goes on while the owner signs in, again and again.
  std::atomic<bool> stop{false};
  Tally flood;
  std::vector<std::thread> flooders;
  for (int i = 0; i < 32; ++i)
    flooders.emplace_back([&] {
      while (!stop) {
        flood.add(st.api("login", kWrongPassword, "", kFlooder));
        std::this_thread::sleep_for(20ms);
      }
    });
  EXPECT_TRUE(eventually([&] { return flood.of("429 slow") >= 64; }, 15s));
  for (int i = 0; i < 19; ++i) {
    Reply r = st.api("login", kRightPassword);
    EXPECT_EQ(r.status, 200) << "try " << i << ": " << r.body;
  }
  stop = true;
  for (auto& t : flooders) t.join();
  for (const auto& [kind, n] : flood.all()) EXPECT_TRUE(kind == "403 pw_wrong" || kind == "429 slow") << kind;

  // One at a time, the flooding address has guesses left until its budget
  // of 10 wrong passwords is spent, then it is refused whatever it sends.
  int guesses = wave.of("403 pw_wrong") + flood.of("403 pw_wrong");
  for (Reply r = st.api("login", kWrongPassword, "", kFlooder); kindOf(r) != "429 slow" && guesses <= 10;
       r = st.api("login", kWrongPassword, "", kFlooder)) {
    ASSERT_EQ(kindOf(r), "403 pw_wrong");
    ++guesses;
  }
  EXPECT_EQ(guesses, 10);
  Reply refused = st.api("login", kRightPassword, "", kFlooder);
  EXPECT_EQ(refused.status, 429);
  auto j = refused.json();
  EXPECT_EQ(j["ok"], false);
  EXPECT_EQ(j["code"], "slow");
  EXPECT_EQ(j["error"], "Too many attempts; please wait a minute and try again.");
  // The owner's own address still has its whole budget.
  EXPECT_EQ(kindOf(st.api("login", kWrongPassword)), "403 pw_wrong");

  // One more guess comes back every 30 seconds of the station's clock, and
  // the whole budget after ten of them.
  st.clock().advance(30s);
  EXPECT_EQ(kindOf(st.api("login", kWrongPassword, "", kFlooder)), "403 pw_wrong");
  EXPECT_EQ(kindOf(st.api("login", kWrongPassword, "", kFlooder)), "429 slow");
  st.clock().advance(10 * 30s);
  for (int i = 0; i < 9; ++i) EXPECT_EQ(kindOf(st.api("login", kWrongPassword, "", kFlooder)), "403 pw_wrong") << i;
  EXPECT_EQ(st.api("login", kRightPassword, "", kFlooder).status, 200);  // a right one costs nothing
  EXPECT_EQ(kindOf(st.api("login", kWrongPassword, "", kFlooder)), "403 pw_wrong");
  EXPECT_EQ(kindOf(st.api("login", kWrongPassword, "", kFlooder)), "429 slow");
}
