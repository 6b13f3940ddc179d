// Setup attempts from other computers (HTTPS mode, with the setup code).
// They take turns, since a wrong code waits before it is answered; each
// address has one attempt under way at most and a budget of wrong codes, and
// only a few may wait in all, so nobody can queue guesses without bound.
// Setup from this computer needs no code and never waits here.
#pragma once
#include <cstddef>
#include <mutex>
#include <set>
#include <string>

#include "core/async.h"
#include "core/attempt_limit.h"

namespace tvl {

class RemoteSetupAttempts {
 public:
  static constexpr std::size_t kMaxUnderWay = 8;

  // One more wrong code per address every refill, after a burst of 10.
  explicit RemoteSetupAttempts(std::chrono::milliseconds refill) : wrongCodes_(10, refill) {}

  // Admits an attempt of addr, spending one guess of its budget; false when
  // it must be refused at once (see errTooMany).
  bool enter(const std::string& addr, SysTime now) {
    std::lock_guard lk(mu_);
    if (underWay_.size() >= kMaxUnderWay || underWay_.count(addr)) return false;
    if (!wrongCodes_.take(addr, now)) return false;
    underWay_.insert(addr);
    return true;
  }
  // Ends an admitted attempt; codeWasRight gives its guess back.
  void leave(const std::string& addr, bool codeWasRight) {
    if (codeWasRight) wrongCodes_.giveBack(addr);
    std::lock_guard lk(mu_);
    underWay_.erase(addr);
  }
  // Admitted attempts check their code one at a time.
  AsyncMutex turn;

 private:
  std::mutex mu_;  // a leaf lock
  std::set<std::string> underWay_;
  AttemptLimiter wrongCodes_;
};

}  // namespace tvl
