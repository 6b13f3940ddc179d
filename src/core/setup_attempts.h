// Setup attempts from other computers (HTTPS mode, with the setup code).
// They take turns, since a wrong code waits before it is answered; each
// address has one attempt under way at most and a budget of wrong codes, and
// only a few may wait in all, so nobody can queue guesses without bound.
// Setup from this computer needs no code and never waits here.
#pragma once
#include <cstddef>
#include <string>

#include "core/addr_slots.h"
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
    if (underWay_.enter(addr, kMaxUnderWay, 1) != AddrSlots::Entry::admitted) return false;
    if (wrongCodes_.take(addr, now)) return true;
    underWay_.leave(addr);
    return false;
  }
  // Ends an admitted attempt; codeWasRight gives its guess back.
  void leave(const std::string& addr, bool codeWasRight) {
    if (codeWasRight) wrongCodes_.giveBack(addr);
    underWay_.leave(addr);
  }
  // Admitted attempts check their code one at a time.
  AsyncMutex turn;

 private:
  AddrSlots underWay_;
  AttemptLimiter wrongCodes_;
};

}  // namespace tvl
