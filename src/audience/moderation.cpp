// "approve", "reject" and "kick": the broadcaster's decisions about one
// listener, told to its page at once by a "me" event.
#include "audience/audience_actions.h"
#include "audience/audience_guards.h"
#include "audience/events.h"
#include "audience/register.h"
#include "core/server.h"

namespace tvl::audience {
namespace {

// A kick ends the listener's streams and keeps its address from joining
// again for a while (the page would otherwise simply join anew); taking the
// kicked listener back lifts that.
void applyLocked(Server& s, Listener& l, ListenerStatus status) {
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

Task<Json> decide(ActionCtx& c, ListenerStatus status) {
  Server& s = c.srv;
  std::lock_guard lk(s.mu);
  requireSessionLocked(c);
  Listener* l = s.listeners.byId(c.p.str("id"));
  if (!l) throw ApiErr(404, "Listener not found.", "no_listener");
  applyLocked(s, *l, status);
  offerLocked(*l, Json{{"t", "me"}, {"status", wireName(l->Status)}});
  co_return Json{{"ok", true}};
}

Task<Json> approve(ActionCtx& c) { co_return co_await decide(c, ListenerStatus::approved); }
Task<Json> reject(ActionCtx& c) { co_return co_await decide(c, ListenerStatus::rejected); }
Task<Json> kick(ActionCtx& c) { co_return co_await decide(c, ListenerStatus::kicked); }

}  // namespace

void registerModeration(ActionTable& t) {
  t["approve"] = approve;
  t["reject"] = reject;
  t["kick"] = kick;
}

}  // namespace tvl::audience
