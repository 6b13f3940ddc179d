/*
 * Admits a password hash only while the gate and its address have room, then runs it on the worker
 * pool.
 */
#include "core/pw_hash_gate.h"

#include "core/attempt_limit.h"

namespace tvl {
namespace {
// Gives the place back however the coroutine ends, by return or by exception; addr refers to the
// coroutine's own parameter, which outlives the slot.
struct PendingSlot {
  AddrSlots& slots;
  const std::string& addr;
  ~PendingSlot() { slots.leave(addr); }
};
}  // namespace

Task<std::string> hashPwGated(PwHashGate& gate, std::string addr, std::string password, std::string salt) {
  switch (gate.pending.enter(addr, gate.maxPending, gate.maxPerAddr)) {
    case AddrSlots::Entry::allFull: throw errServerBusy();
    case AddrSlots::Entry::addressFull: throw errTooMany();
    case AddrSlots::Entry::admitted: break;
  }
  // Made only after admission, so a refused attempt never gives back a place it did not take.
  PendingSlot slot{gate.pending, addr};
  if (gate.beforeHash) co_await gate.beforeHash();
  co_return co_await hashPwAsync(std::move(password), std::move(salt));
}

}  // namespace tvl
