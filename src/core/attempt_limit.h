// Per-address budgets for guesses of a secret (invitation codes, the setup
// code), so that nobody can try codes by the thousand.
#pragma once
#include <chrono>
#include <mutex>
#include <string>
#include <unordered_map>

#include "core/api_error.h"
#include "core/clock.h"

namespace tvl {

// Each address may make `burst` attempts at once; one more comes back every
// `refill`. Callers spend an attempt before checking a code and give it back
// when the code was right, so only wrong guesses count: a person who has the
// code, or mistypes it a few times, never runs short. Thread-safe; its lock
// is a leaf (it may be taken with mu held and takes nothing else).
class AttemptLimiter {
 public:
  AttemptLimiter(int burst, std::chrono::milliseconds refill) : burst_(burst), refill_(refill) {}
  // Spends one attempt of addr; false, spending nothing, when none is left.
  bool take(const std::string& addr, SysTime now);
  // Returns an attempt spent on a right code.
  void giveBack(const std::string& addr);

 private:
  // When an address's budget is whole again; no entry means whole now.
  std::unordered_map<std::string, SysTime> fullAt_;
  std::mutex mu_;
  int burst_;
  std::chrono::milliseconds refill_;
  std::size_t pruneAbove_ = 1024;
};

// An attempt spent from an address's budget, given back when it goes out of
// scope unless kept: only a guess found wrong keeps it, so an attempt that
// ends early (refused, failed, right) costs nothing.
class SpentAttempt {
 public:
  SpentAttempt(AttemptLimiter& budget, std::string addr) : budget_(budget), addr_(std::move(addr)) {}
  ~SpentAttempt() {
    if (!kept_) budget_.giveBack(addr_);
  }
  SpentAttempt(const SpentAttempt&) = delete;
  SpentAttempt& operator=(const SpentAttempt&) = delete;
  void keep() { kept_ = true; }

 private:
  AttemptLimiter& budget_;
  std::string addr_;
  bool kept_ = false;
};

// The refusal of an attempt beyond its address's budget; the pages know the
// code "slow" (they say "Please slow down a little.").
inline ApiErr errTooMany() { return ApiErr(429, "Too many attempts; please wait a minute and try again.", "slow"); }

}  // namespace tvl
