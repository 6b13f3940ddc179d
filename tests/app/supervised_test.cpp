// Background work never ends in silence: a pass of any loop that throws is
// written as one dated line on standard error and the loop runs again after
// its back-off; stop cancels every task and waits for them; a loop whose
// failure is unsafe ends the process with status 1.
#include <gtest/gtest.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <regex>
#include <thread>

#include "audience/audience.h"
#include "autodj/autodj.h"
#include "reach/duckdns.h"
#include "reach/fakes.h"
#include "reach/tunnel_fakes.h"
#include "reach/tunnel.h"
#include "station/janitor.h"
#include "support/test_station.h"

using namespace std::chrono_literals;
using namespace tvltest;

namespace {

// Every line written to standard error while it lives.
struct StderrLines {
  StderrLines() { testing::internal::CaptureStderr(); }
  ~StderrLines() {
    if (!taken) testing::internal::GetCapturedStderr();
  }
  std::vector<std::string> take() {
    taken = true;
    std::string all = testing::internal::GetCapturedStderr();
    std::vector<std::string> out;
    for (std::size_t at = 0; at < all.size();) {
      std::size_t nl = all.find('\n', at);
      if (nl == std::string::npos) nl = all.size();
      out.push_back(all.substr(at, nl - at));
      at = nl + 1;
    }
    return out;
  }
  bool taken = false;
};

// A context of its own for the supervisor's unit cases.
struct LoopThread {
  boost::asio::io_context io;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work{io.get_executor()};
  std::thread t{[this] { io.run(); }};
  ~LoopThread() {
    work.reset();
    io.stop();
    t.join();
  }
  tvl::Executor ex() { return io.get_executor(); }
};

const std::regex kDatedLine(R"(^\d{4}/\d\d/\d\d \d\d:\d\d:\d\d .*)");

}  // namespace

TEST(SupervisedLoops, AFailedPassIsReportedAndTheLoopRunsAgain) {
  tvltest::FakeClient fake("30", true);
  ScopedEnv env("TVL_CLOUDFLARED", fake.script);
  struct Case {
    std::string loop;
    std::function<void(TestStation&)> nextPass;  // makes the loop run a pass soon
  };
  const std::vector<Case> cases = {
      {"janitor", [](TestStation&) {}},  // runs every 20 ms here
      {"DuckDNS", [](TestStation& st) { st.server().duck.now(); }},
      {"AutoDJ playout", [](TestStation& st) { st.server().autodj.poke(); }},
      {"tunnel", [](TestStation& st) { st.server().tunnel.on(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.loop);
    TestStationOptions o;
    o.timing.janitorEvery = 20ms;
    TestStation st(o);
    tvl::Server& s = st.server();
    s.tasks.setBackoff({.first = 10ms, .most = 40ms, .calm = 60s});
    StderrLines err;
    // Twice: the second fault can only be met by the loop started again.
    s.faults.arm(c.loop);
    s.faults.arm(c.loop);
    c.nextPass(st);
    ASSERT_TRUE(eventually([&] { return s.tasks.failures(c.loop) == 2; }, 5000ms));
    std::vector<std::string> lines = err.take();
    ASSERT_GE(lines.size(), 2u);
    const std::string said = "The background task \"" + c.loop + "\" failed: a fault injected into " + c.loop + ".";
    EXPECT_TRUE(std::regex_match(lines[0], kDatedLine)) << lines[0];
    EXPECT_EQ(lines[0].substr(20), said + " It starts again in 0.01 s.");
    EXPECT_EQ(lines[1].substr(20), said + " It starts again in 0.02 s.");
    // And it goes on working: the janitor sweeps, the tunnel comes up.
    if (c.loop == "janitor") {
      st.registerListener("L0000009", "k00000000000000000000009", "approved");
      st.clock().advance(1h);
      EXPECT_TRUE(eventually([&] {
        std::lock_guard lk(s.mu);
        return s.audience.listeners.empty();
      }));
    }
    if (c.loop == "tunnel") {
      EXPECT_TRUE(eventually([&] {
        nlohmann::json t;
        s.tunnel.info(t);
        return t["tunState"] == "on";
      }, 5000ms));
      s.tunnel.off();
    }
  }
}

TEST(Supervisor, StopCancelsEveryTaskAndWaitsForIt) {
  LoopThread lt;
  tvl::Supervisor sup;
  StderrLines err;
  std::atomic<int> ended{0};
  struct Count {
    std::atomic<int>* n;
    ~Count() { ++*n; }
  };
  // The coroutine takes what it needs as arguments: a closure is moved with
  // its task, so a coroutine lambda must not capture.
  auto sleeper = [](std::atomic<int>* n) -> tvl::Task<void> {
    Count c{n};
    for (;;) co_await tvl::sleepFor(1h);
  };
  sup.start(lt.ex(), "sleeper", [n = &ended, sleeper] { return sleeper(n); });
  sup.once(lt.ex(), "one-off", [](std::atomic<int>* n) -> tvl::Task<void> {
    Count c{n};
    co_await tvl::sleepFor(1h);
  }(&ended));
  ASSERT_TRUE(eventually([&] { return sup.running() == 2; }));
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_TRUE(sup.stop(2000ms));
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 1000ms);
  EXPECT_EQ(ended.load(), 2) << "both coroutines ran to their end";
  EXPECT_EQ(sup.running(), 0u);
  EXPECT_EQ(sup.failures("sleeper"), 0u);
  // Nothing starts after a stop, and the cancellation was no failure.
  sup.once(lt.ex(), "late", []() -> tvl::Task<void> {
    co_await tvl::sleepFor(1ms);
    throw std::runtime_error("never runs");
  }());
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(sup.failures("late"), 0u);
  EXPECT_EQ(err.take(), std::vector<std::string>{});
}

TEST(Supervisor, BackOffDoublesWhileALoopKeepsFailingAndAOneOffIsReportedOnce) {
  LoopThread lt;
  tvl::Supervisor sup;
  sup.setBackoff({.first = 5ms, .most = 20ms, .calm = 60s});
  StderrLines err;
  sup.start(lt.ex(), "flaky", []() -> tvl::Task<void> {
    co_await tvl::sleepFor(1ms);
    throw std::runtime_error("boom");
  });
  sup.once(lt.ex(), "one-off", []() -> tvl::Task<void> {
    co_await tvl::sleepFor(1ms);
    throw std::runtime_error("once");
  }());
  ASSERT_TRUE(eventually([&] { return sup.failures("flaky") >= 5; }));
  sup.stop(1000ms);
  std::vector<std::string> tails;
  for (const std::string& l : err.take())
    if (!l.empty()) tails.push_back(l.substr(20));
  ASSERT_GE(tails.size(), 6u);
  const std::vector<std::string> want = {
      "The background task \"flaky\" failed: boom. It starts again in 0.005 s.",
      "The background task \"flaky\" failed: boom. It starts again in 0.01 s.",
      "The background task \"flaky\" failed: boom. It starts again in 0.02 s.",
      "The background task \"flaky\" failed: boom. It starts again in 0.02 s.",
  };
  std::vector<std::string> flaky;
  int oneOff = 0;
  for (const std::string& t : tails) {
    if (t.find("\"flaky\"") != std::string::npos) flaky.push_back(t);
    if (t == "The background task \"one-off\" failed: once.") ++oneOff;
  }
  EXPECT_EQ(std::vector<std::string>(flaky.begin(), flaky.begin() + 4), want);
  EXPECT_EQ(oneOff, 1);
}

TEST(SupervisorDeathTest, AFailureOfALoopThatMustNotStopEndsTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        LoopThread lt;
        tvl::Supervisor sup;
        sup.start(lt.ex(), "vital", []() -> tvl::Task<void> {
          co_await tvl::sleepFor(1ms);
          throw std::runtime_error("gone wrong");
        }, tvl::OnFailure::exitProcess);
        std::this_thread::sleep_for(5s);
      },
      testing::ExitedWithCode(1), R"([0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} The background task "vital" failed: gone wrong\.)");
}
