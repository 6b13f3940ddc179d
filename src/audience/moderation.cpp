// "approve", "reject" and "kick": the broadcaster's decisions about one
// listener, told to its page at once by a "me" event.
#include "audience/audience_actions.h"
#include "audience/audience_guards.h"
#include "audience/events.h"
#include "audience/register.h"
#include "audience/audience.h"

namespace tvl::audience {
namespace {

// A kick ends the listener's streams and keeps its address from joining
// again for a while (the page would otherwise simply join anew); taking the
// kicked listener back lifts that.
void applyLocked(Audience& s, Listener& l, ListenerStatus status) {
  bool wasKicked = l.Status == ListenerStatus::kicked;
  l.Status = status;
  if (l.Status == ListenerStatus::kicked) {
    stopStreamsLocked(l);
    auto now = s.clock.now();
    if (!l.Addr.empty()) s.audienceGuards.kicked.ban(l.Addr, now + s.timing.kickBan, now);
  } else if (wasKicked && l.Status == ListenerStatus::approved) {
    s.audienceGuards.kicked.lift(l.Addr);
  }
}

Task<Json> decide(Audience& s, ActionCtx& c, ListenerStatus status) {
  std::lock_guard lk(s.mu);
  requireSessionLocked(c);
  Listener* l = s.listeners.byId(c.p.str("id"));
  if (!l) throw ApiErr(404, "Listener not found.", "no_listener");
  applyLocked(s, *l, status);
  offerLocked(*l, Json{{"t", "me"}, {"status", wireName(l->Status)}});
  co_return Json{{"ok", true}};
}

Task<Json> approve(Audience& s, ActionCtx& c) { co_return co_await decide(s, c, ListenerStatus::approved); }
Task<Json> reject(Audience& s, ActionCtx& c) { co_return co_await decide(s, c, ListenerStatus::rejected); }
Task<Json> kick(Audience& s, ActionCtx& c) { co_return co_await decide(s, c, ListenerStatus::kicked); }

}  // namespace

void registerModeration(ActionTable& t, Audience& a) {
  t["approve"] = bound(a, approve);
  t["reject"] = bound(a, reject);
  t["kick"] = bound(a, kick);
}

}  // namespace tvl::audience
