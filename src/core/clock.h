// Wall-clock time behind an interface, so time rules are tested in
// milliseconds by moving a fake clock instead of sleeping.
#pragma once
#include <atomic>
#include <chrono>
#include <cstdint>

namespace tvl {

using SysTime = std::chrono::system_clock::time_point;

class Clock {
 public:
  virtual ~Clock() = default;
  virtual SysTime now() const = 0;
  std::int64_t unixNow() const {
    return std::chrono::duration_cast<std::chrono::seconds>(now().time_since_epoch()).count();
  }
};

class SystemClock : public Clock {
 public:
  SysTime now() const override { return std::chrono::system_clock::now(); }
};

// A clock that only moves when told to.
class FakeClock : public Clock {
 public:
  explicit FakeClock(SysTime start = SysTime(std::chrono::seconds(1'800'000'000))) : t_(start.time_since_epoch().count()) {}
  SysTime now() const override { return SysTime(SysTime::duration(t_.load())); }
  void advance(SysTime::duration d) { t_ += d.count(); }

 private:
  std::atomic<SysTime::rep> t_;
};

inline std::int64_t unixSeconds(SysTime t) {
  return std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
}

}  // namespace tvl
