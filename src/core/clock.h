// Wall-clock and steady time behind an interface, so time rules are tested
// in milliseconds by moving a fake clock instead of sleeping.
#pragma once
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>

namespace tvl {

using SysTime = std::chrono::system_clock::time_point;
using SteadyTime = std::chrono::steady_clock::time_point;

class Clock {
 public:
  virtual ~Clock() = default;
  virtual SysTime now() const = 0;
  // Monotonic time for deadlines and pauses (see core/clock_wait.h).
  virtual SteadyTime steadyNow() const = 0;
  std::int64_t unixNow() const {
    return std::chrono::duration_cast<std::chrono::seconds>(now().time_since_epoch()).count();
  }
  // A clock moved by hand calls fn after each move until unwatch(id), and
  // returns a non-zero id; a clock that moves by itself returns 0 and never
  // calls fn (a wait on it is an ordinary timer). fn must not block.
  virtual std::uint64_t watch(std::function<void()> fn) const {
    (void)fn;
    return 0;
  }
  virtual void unwatch(std::uint64_t id) const { (void)id; }
};

class SystemClock : public Clock {
 public:
  SysTime now() const override { return std::chrono::system_clock::now(); }
  SteadyTime steadyNow() const override { return std::chrono::steady_clock::now(); }
};

// A clock that only moves when told to; both of its times move together.
class FakeClock : public Clock {
 public:
  explicit FakeClock(SysTime start = SysTime(std::chrono::seconds(1'800'000'000)))
      : t_(start.time_since_epoch().count()) {}
  SysTime now() const override { return SysTime(SysTime::duration(t_.load())); }
  SteadyTime steadyNow() const override { return SteadyTime(SteadyTime::duration(steady_.load())); }
  void advance(std::chrono::nanoseconds d) {
    t_ += std::chrono::duration_cast<SysTime::duration>(d).count();
    steady_ += std::chrono::duration_cast<SteadyTime::duration>(d).count();
    std::lock_guard lk(mu_);
    for (auto& [id, fn] : watchers_) fn();
  }
  std::uint64_t watch(std::function<void()> fn) const override {
    std::lock_guard lk(mu_);
    watchers_[++lastId_] = std::move(fn);
    return lastId_;
  }
  void unwatch(std::uint64_t id) const override {
    std::lock_guard lk(mu_);
    watchers_.erase(id);
  }
  // How many waits on this clock are under way: a test waits for a wait to
  // begin before it moves the clock past its deadline.
  std::size_t waits() const {
    std::lock_guard lk(mu_);
    return watchers_.size();
  }

 private:
  std::atomic<SysTime::rep> t_;
  // Steady time starts far from zero, as a real steady clock does.
  std::atomic<SteadyTime::rep> steady_{std::chrono::duration_cast<SteadyTime::duration>(std::chrono::hours(1000)).count()};
  mutable std::mutex mu_;
  mutable std::uint64_t lastId_ = 0;
  mutable std::map<std::uint64_t, std::function<void()>> watchers_;
};

inline std::int64_t unixSeconds(SysTime t) {
  return std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
}

}  // namespace tvl
