/*
 * A detached coroutine sleeps, drops expired tokens under mu and then pushes the status with mu
 * released, because pushStatus takes that lock itself.
 */
#include "audience/janitor.h"

#include "audience/events.h"
#include "core/server.h"

namespace tvl {

void janitorSweep(Server& s) {
  {
    std::lock_guard lk(s.mu);
    auto now = s.clock.now();
    std::erase_if(s.tokens, [&](const auto& kv) { return now > kv.second; });
  }
  pushStatus(s);
}

void startJanitor(Server& s) {
  spawnDetached(s.ex, [](Server* sp) -> Task<void> {
    for (;;) {
      co_await sleepFor(sp->timing.janitorEvery);
      janitorSweep(*sp);
    }
  }(&s));
}

}  // namespace tvl
