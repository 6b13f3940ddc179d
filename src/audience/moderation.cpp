// "approve", "reject" and "kick": the broadcaster's decisions about one
// listener, told to its page at once by a "me" event.
#include "audience/audience_actions.h"
#include "audience/events.h"
#include "audience/register.h"
#include "core/server.h"

namespace tvl::audience {
namespace {

Task<Json> decide(ActionCtx& c, const char* status) {
  Server& s = c.srv;
  std::lock_guard lk(s.mu);
  requireSessionLocked(c);
  Listener* l = listenerByIdLocked(s, c.p.str("id"));
  if (!l) throw ApiErr(404, "Listener not found.", "no_listener");
  l->Status = status;
  if (l->Status == "kicked") stopStreamsLocked(*l);
  offerLocked(*l, Json{{"t", "me"}, {"status", l->Status}});
  co_return Json{{"ok", true}};
}

Task<Json> approve(ActionCtx& c) { co_return co_await decide(c, "approved"); }
Task<Json> reject(ActionCtx& c) { co_return co_await decide(c, "rejected"); }
Task<Json> kick(ActionCtx& c) { co_return co_await decide(c, "kicked"); }

}  // namespace

void registerModeration(ActionTable& t) {
  t["approve"] = approve;
  t["reject"] = reject;
  t["kick"] = kick;
}

}  // namespace tvl::audience
