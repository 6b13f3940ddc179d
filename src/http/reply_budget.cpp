/*
 * Counts bytes against two limits, the pool's in a compare-and-swap loop and the account's in a
 * plain field, which is charged only after the pool has agreed.
 */
#include "http/reply_budget.h"

namespace tvl::http {

bool ReplyPool::take(std::size_t n, std::size_t limit) {
  std::size_t used = used_.load(std::memory_order_relaxed);
  do {
    // With n > limit ruled out first, limit - n cannot wrap, as used + n could.
    if (n > limit || used > limit - n) return false;
  } while (!used_.compare_exchange_weak(used, used + n, std::memory_order_relaxed));
  return true;
}

bool ReplyAccount::take(std::size_t n) {
  if (n > limit_ || used_ > limit_ - n) return false;
  if (!pool_.take(n, poolLimit_)) return false;
  used_ += n;
  return true;
}

void ReplyAccount::give(std::size_t n) {
  used_ -= n;
  pool_.give(n);
}

}  // namespace tvl::http
