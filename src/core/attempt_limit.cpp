#include "core/attempt_limit.h"

#include <algorithm>

namespace tvl {

bool AttemptLimiter::take(const std::string& addr, SysTime now) {
  const auto window = refill_ * burst_;
  std::lock_guard lk(mu_);
  if (fullAt_.size() > pruneAbove_) {
    // Addresses whose budget is whole again need no entry.
    std::erase_if(fullAt_, [&](const auto& kv) { return kv.second <= now; });
    pruneAbove_ = std::max<std::size_t>(1024, fullAt_.size() * 2);
  }
  auto it = fullAt_.find(addr);
  SysTime full = it == fullAt_.end() ? now : std::max(it->second, now);
  full = std::min(full, now + window);  // a clock that went back costs no more than an empty budget
  if (full + refill_ - now > window) return false;
  fullAt_[addr] = full + refill_;
  return true;
}

void AttemptLimiter::giveBack(const std::string& addr) {
  std::lock_guard lk(mu_);
  auto it = fullAt_.find(addr);
  if (it != fullAt_.end()) it->second -= refill_;
}

}  // namespace tvl
