// "join" and "leave".
#include <algorithm>

#include "audience/audience_actions.h"
#include "audience/invites.h"
#include "audience/limits.h"
#include "audience/register.h"
#include "core/ids.h"
#include "core/server.h"
#include "core/text.h"
#include "http/client_addr.h"
#include "audience/listener.h"

namespace tvl::audience {
namespace {

// A listener id not in the register yet.
std::string freshIdLocked(Server& s) {
  // The id is the register's key, so a draw that is already taken is repeated; the caller holds mu
  // so that the id stays free until it is inserted.
  std::string id = rid(6);
  while (s.listeners.count(id)) id = rid(6);
  return id;
}

// The checks in their order; the first that fails decides. Returns the
// invitation that admits the listener, or null.
Invite* admitLocked(Server& s, const std::string& name, const std::string& code, const std::string& addr) {
  if (!s.cfg) throw ApiErr(409, "This radio has not been set up yet.", "not_setup");
  if (name.empty()) throw ApiErr(400, "Please enter a name.", "name");
  auto pending = std::count_if(s.listeners.begin(), s.listeners.end(),
                               [](const auto& kv) { return kv.second.Status == "pending"; });
  // A code that matches no invitation is refused even when the radio is open to everyone. Without
  // a code, inv stays null and the invite-only and pending checks apply.
  Invite* inv = guessInviteLocked(s, code, addr);
  if (!code.empty() && !inv) throw errInviteBad();
  if (!inv && s.cfg->InviteOnly)
    throw ApiErr(403, "This radio can only be joined with an invitation link.", "invite_only");
  // Only listeners who would have to wait are held to the pending limit; an invitation skips the
  // queue, so it is exempt.
  if (!inv && s.cfg->Approval && std::size_t(pending) >= kMaxPending)
    throw ApiErr(429, "Too many pending requests; please try again shortly.", "busy");
  if (s.listeners.size() > kMaxRegister)
    throw ApiErr(429, "The server is busy; please try again shortly.", "server_busy");
  return inv;
}

Task<Json> join(ActionCtx& c) {
  Server& s = c.srv;
  std::string name = cleanText(c.p.str("name"), kNameLen);
  std::string code = invNorm(c.p.str("invite"));
  // Held from the checks to the insertion, so that two joins cannot both pass a limit on the same
  // count, and inv is used under the same lock that found it.
  std::lock_guard lk(s.mu);
  Invite* inv = admitLocked(s, name, code, http::clientAddr(c.req));
  Listener l;
  l.ID = freshIdLocked(s);
  l.Key = rid(18);
  l.Name = name;
  l.Since = l.Seen = s.clock.now();
  l.Status = s.cfg->Approval && !inv ? "pending" : "approved";
  // The use is counted only after every check has passed, so a refused join does not consume the
  // invitation; saving the config records the new count.
  if (inv) {
    ++inv->Used;
    l.Inv = code;
    s.saveConfig();
  }
  // Built before the record is moved into the register, since the move may empty the strings it
  // reads.
  Json out = {{"ok", true}, {"id", l.ID}, {"key", l.Key}, {"status", l.Status}};
  s.listeners.emplace(l.ID, std::move(l));
  co_return out;
}

Task<Json> leave(ActionCtx& c) {
  Server& s = c.srv;
  std::lock_guard lk(s.mu);
  // An unknown id or key is not an error: the answer is the same, so leaving twice does no harm.
  if (Listener* l = findListenerLocked(s, c.p.str("id"), c.p.str("key"))) {
    stopStreamsLocked(*l);
    closeEventsLocked(*l);
    // Copied because erase would otherwise be given a reference into the very record it destroys.
    std::string id = l->ID;
    s.listeners.erase(id);
  }
  co_return Json{{"ok", true}};
}

}  // namespace

void registerAdmission(ActionTable& t) {
  t["join"] = join;
  t["leave"] = leave;
}

}  // namespace tvl::audience
