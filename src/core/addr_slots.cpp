/*
 * Keeps a total and a count per address under one mutex, raised together by enter and lowered
 * together by leave.
 */
#include "core/addr_slots.h"

namespace tvl {

AddrSlots::Entry AddrSlots::enter(const std::string& addr, std::size_t maxAll, std::size_t maxPerAddr) {
  std::lock_guard lk(mu_);
  if (all_ >= maxAll) return Entry::allFull;
  auto it = byAddr_.find(addr);
  if (it != byAddr_.end() && it->second >= maxPerAddr) return Entry::addressFull;
  ++byAddr_[addr];
  ++all_;
  return Entry::admitted;
}

void AddrSlots::leave(const std::string& addr) {
  std::lock_guard lk(mu_);
  auto it = byAddr_.find(addr);
  // An address with nothing under way changes nothing, so all_ cannot wrap below zero.
  if (it == byAddr_.end()) return;
  if (--it->second == 0) byAddr_.erase(it);
  --all_;
}

std::size_t AddrSlots::underWay() const {
  std::lock_guard lk(mu_);
  return all_;
}

}  // namespace tvl
