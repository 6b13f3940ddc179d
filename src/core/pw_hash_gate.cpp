/*
 * Counts a hash in before testing the bound, so simultaneous arrivals cannot slip past it
 * together; once admitted, it is counted out by a destructor, even on a throw.
 */
#include "core/pw_hash_gate.h"

namespace tvl {
namespace {
struct PendingSlot {
  std::atomic<std::size_t>& n;
  ~PendingSlot() { --n; }
};
}  // namespace

Task<std::string> hashPwGated(PwHashGate& gate, std::string password, std::string salt) {
  if (++gate.pending > gate.maxPending) {
    --gate.pending;
    throw errServerBusy();
  }
  PendingSlot slot{gate.pending};
  if (gate.beforeHash) co_await gate.beforeHash();
  co_return co_await hashPwAsync(std::move(password), std::move(salt));
}

}  // namespace tvl
