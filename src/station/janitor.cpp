#include "station/janitor.h"

#include "audience/events.h"
#include "audience/register.h"
#include "core/server.h"
#include "station/broadcast.h"
#include "audience/listener.h"

namespace tvl {
namespace {

// Drops poll queues nobody fetched, then listeners with no queue, no audio
// stream and no sign of life. The caller holds mu.
void sweepListenersLocked(Server& s, SysTime now) {
  s.audience.listeners.removeIf([&](Listener& l) {
    if (l.poll && l.events && now - l.Seen > s.timing.pollQueueKeep) {
      // Not closed: no connection reads it any more, and a poll that comes
      // late simply starts a fresh queue.
      l.events.reset();
      l.poll = false;
    }
    return !l.events && l.streams <= 0 && now - l.Seen > s.timing.listenerSilence;
  });
}

}  // namespace

void janitorSweep(Server& s) {
  bool ended = false;
  {
    std::lock_guard lk(s.mu);
    auto now = s.clock.now();
    sweepListenersLocked(s, now);
    std::erase_if(s.tokens, [&](const auto& kv) { return now > kv.second; });
    // The ring and the generation number stay: a console that comes back
    // goes live again with a fresh start anyway.
    ended = s.broadcastState.endIfUnheardFor(s.timing.liveSilence);
  }
  // Camera off and "end" to the listeners, then the status push.
  if (ended) goOffAir(s);
  else pushStatus(s.audience);
}

namespace {
Task<void> janitorLoop(Server* sp) {
  for (;;) {
    co_await sleepFor(sp->timing.janitorEvery);
    sp->faults.hit("janitor");
    janitorSweep(*sp);
  }
}
}  // namespace

void startJanitor(Server& s) {
  Server* sp = &s;
  s.tasks.start(s.ex, "janitor", [sp] { return janitorLoop(sp); });
}

}  // namespace tvl
