// "join" and "leave".
#include "audience/audience_actions.h"
#include "audience/audience_guards.h"
#include "audience/invites.h"
#include "audience/limits.h"
#include "audience/register.h"
#include "core/ids.h"
#include "audience/audience.h"
#include "core/text.h"
#include "http/client_addr.h"
#include "audience/listener.h"

namespace tvl::audience {
namespace {

struct PendingCount {
  std::size_t all = 0;
  std::size_t fromAddr = 0;
};

PendingCount countPendingLocked(const Audience& s, const std::string& addr) {
  PendingCount n;
  s.listeners.forEach([&](const Listener& l) {
    if (l.Status != ListenerStatus::pending) return;
    ++n.all;
    if (l.Addr == addr) ++n.fromAddr;
  });
  return n;
}

// The checks in their order; the first that fails decides. Every join past
// the name spends one of its address's joins, so a flood from one address
// runs dry long before the register or the waiting room fills. Returns the
// invitation that admits the listener, or null.
Invite* admitLocked(Audience& s, const std::string& name, const std::string& code, const std::string& addr) {
  if (!s.cfg()) throw ApiErr(409, "This radio has not been set up yet.", "not_setup");
  if (name.empty()) throw ApiErr(400, "Please enter a name.", "name");
  auto now = s.clock.now();
  if (s.audienceGuards.kicked.banned(addr, now))
    throw ApiErr(403, "The broadcaster removed you; please try again in a few minutes.", "banned");
  if (!s.audienceGuards.joins.take(addr, now)) throw errTooMany();
  PendingCount pending = countPendingLocked(s, addr);
  Invite* inv = guessInviteLocked(s, code, addr);
  if (!code.empty() && !inv) throw errInviteBad();
  if (!inv && s.cfg()->InviteOnly)
    throw ApiErr(403, "This radio can only be joined with an invitation link.", "invite_only");
  if (!inv && s.cfg()->Approval && (pending.all >= kMaxPending || pending.fromAddr >= kPendingPerAddr))
    throw ApiErr(429, "Too many pending requests; please try again shortly.", "busy");
  if (s.listeners.size() > kMaxRegister)
    throw ApiErr(429, "The server is busy; please try again shortly.", "server_busy");
  return inv;
}

Task<Json> join(Audience& s, ActionCtx& c) {
  std::string name = cleanText(c.p.str("name"), kNameLen);
  std::string code = invNorm(c.p.str("invite"));
  std::lock_guard lk(s.mu);
  std::string addr = http::clientAddr(c.req);
  Invite* inv = admitLocked(s, name, code, addr);
  Listener l;
  l.Addr = addr;
  l.ID = s.listeners.unusedId();
  l.Key = rid(18);
  l.Name = name;
  l.Since = l.Seen = s.clock.now();
  l.Status = s.cfg()->Approval && !inv ? ListenerStatus::pending : ListenerStatus::approved;
  if (inv) {
    ++inv->Used;
    l.Inv = code;
    s.commitConfigLocked();  // the invitation's use is kept, or no admission
  }
  Json out = {{"ok", true}, {"id", l.ID}, {"key", l.Key}, {"status", wireName(l.Status)}};
  s.listeners.add(std::move(l));
  co_return out;
}

Task<Json> leave(Audience& s, ActionCtx& c) {
  std::lock_guard lk(s.mu);
  if (Listener* l = s.listeners.find(c.p.str("id"), c.p.str("key"))) {
    stopStreamsLocked(*l);
    closeEventsLocked(*l);
    std::string id = l->ID;
    s.listeners.remove(id);
  }
  co_return Json{{"ok", true}};
}

}  // namespace

void registerAdmission(ActionTable& t, Audience& a) {
  t["join"] = bound(a, join);
  t["leave"] = bound(a, leave);
}

}  // namespace tvl::audience
