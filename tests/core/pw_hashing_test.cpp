// Password hashes: where they run, how many may wait, and what a sign-in
// that overlaps a password change earns.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <memory>
#include <thread>

#include "core/ids.h"
#include "core/worker_pool.h"
#include "core/server.h"
#include "support/fake_exchange.h"
#include "support/test_station.h"

using namespace tvltest;
using namespace std::chrono_literals;

namespace {
// Polls until cond holds; false when it did not in time.
bool within(std::chrono::milliseconds limit, const std::function<bool()>& cond) {
  auto until = std::chrono::steady_clock::now() + limit;
  while (!cond() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(2ms);
  return cond();
}
}  // namespace

TEST(WorkerPool, RunsWorkOffTheCallersThreadAtLowPriorityAndComesBack) {
  std::thread::id caller, worker, after;
  int workerNice = 0;
  std::string hash;
  bool rethrown = false;
  runSync([&]() -> tvl::Task<void> {
    caller = std::this_thread::get_id();
    co_await tvl::onWorkerPool([&] {
      worker = std::this_thread::get_id();
      workerNice = getpriority(PRIO_PROCESS, static_cast<id_t>(gettid()));
      return std::string();
    });
    after = std::this_thread::get_id();
    hash = co_await tvl::hashPwAsync("correct horse", "salt");
    try {
      co_await tvl::onWorkerPool([]() -> std::string { throw std::runtime_error("no"); });
    } catch (const std::runtime_error&) {
      rethrown = true;
    }
  }());
  EXPECT_NE(worker, caller);
  EXPECT_EQ(after, caller);
  EXPECT_EQ(workerNice, 10);
  EXPECT_EQ(hash, tvl::hashPw("correct horse", "salt"));
  EXPECT_TRUE(rethrown);
}

// Work without a result goes the same way; a station that stops while such
// work is on the pool lets it finish first, so its outcome is handed to a
// context that still exists.
TEST(WorkerPool, WorkWithoutAResultIsAwaitedAndFinishesBeforeItsStationStops) {
  std::thread::id caller, worker;
  bool rethrown = false;
  runSync([&]() -> tvl::Task<void> {
    caller = std::this_thread::get_id();
    std::function<void()> work = [&] { worker = std::this_thread::get_id(); };
    co_await tvl::runOnWorkerPool(std::move(work));
    std::function<void()> failing = [] { throw std::runtime_error("no"); };
    try {
      co_await tvl::runOnWorkerPool(std::move(failing));
    } catch (const std::runtime_error&) {
      rethrown = true;
    }
  }());
  EXPECT_NE(worker, caller);
  EXPECT_TRUE(rethrown);

  auto finished = std::make_shared<std::atomic<bool>>(false);
  auto started = std::make_shared<std::atomic<bool>>(false);
  {
    TestStation st;
    std::function<void()> slow = [finished, started] {
      *started = true;
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      *finished = true;
    };
    st.server().tasks.once(st.server().ex, "slow pool work", tvl::runOnWorkerPool(std::move(slow)));
    while (!*started) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_TRUE(*finished);
}

// Sign-in, setup and the password change share one bound on waiting hashes;
// beyond it an attempt is refused at once instead of queueing.
TEST(PwHashGate, RefusesBeyondItsBoundAtOnce) {
  TestStation st;
  std::string tok = st.setUp("first pass");
  tvl::Server& s = st.server();
  tvl::Signal go;
  std::atomic<int> held{0};
  s.pwHash.maxPending = 3;
  s.pwHash.beforeHash = [&]() -> tvl::Task<void> {
    ++held;
    co_await tvl::awaitSignal(&go);
  };
  std::vector<std::thread> waiting;
  std::vector<int> waitingStatus(3);
  for (int i = 0; i < 3; ++i)
    waiting.emplace_back([&, i] { waitingStatus[i] = st.api("login", {{"password", "wrong one"}}).status; });
  ASSERT_TRUE(within(3000ms, [&] { return held == 3; }));

  auto t0 = std::chrono::steady_clock::now();
  Reply busy = st.api("login", {{"password", "first pass"}});
  EXPECT_EQ(busy.status, 503);
  EXPECT_EQ(busy.json()["code"], "server_busy");
  EXPECT_EQ(busy.json()["error"], "The server is busy; please try again shortly.");
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 350ms + 500ms);  // the sign-in wait, then at once
  Reply change = st.api("settings", {{"oldPassword", "first pass"}, {"newPassword", "second pass"}}, tok);
  EXPECT_EQ(change.status, 503);
  EXPECT_EQ(s.pwHash.pending.underWay(), 3u);

  go.fire();
  for (auto& t : waiting) t.join();
  for (int status : waitingStatus) EXPECT_EQ(status, 403);
  EXPECT_EQ(s.pwHash.pending.underWay(), 0u);
  st.login("first pass");
}

// The sign-in's hash is held in flight while the password changes: the old
// password it checked must not earn a session.
TEST(Login, PasswordChangedDuringTheHashEarnsNoSession) {
  TestStation st;
  std::string mine = st.setUp("first pass");
  tvl::Server& s = st.server();
  tvl::Signal started, go;
  std::atomic<bool> first{true};
  s.pwHash.beforeHash = [&]() -> tvl::Task<void> {
    if (!first.exchange(false)) co_return;  // only the sign-in's hash waits
    started.fire();
    co_await tvl::awaitSignal(&go);
  };
  Reply signIn;
  std::thread t([&] { signIn = st.api("login", {{"password", "first pass"}}); });
  ASSERT_TRUE(within(3000ms, [&] { return started.fired(); }));
  ASSERT_EQ(st.api("settings", {{"oldPassword", "first pass"}, {"newPassword", "second pass"}}, mine).status, 200);
  go.fire();
  t.join();
  EXPECT_EQ(signIn.status, 403) << signIn.body;
  EXPECT_EQ(signIn.json()["code"], "pw_wrong");
  {
    std::lock_guard lk(s.mu);
    EXPECT_EQ(s.tokens.size(), 1u);  // the changing console's own session only
  }
  EXPECT_EQ(st.api("settings", {}, mine).status, 200);
  st.login("second pass");
}
