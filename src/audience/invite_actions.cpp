// "invite", "invites", "uninvite" and "invcheck".
#include "audience/audience_actions.h"
#include "audience/invites.h"
#include "audience/limits.h"
#include "core/server.h"
#include "core/text.h"
#include "http/client_addr.h"

namespace tvl::audience {
namespace {

// The session check for the broadcaster's invitation actions; the caller
// holds mu. Settings exist whenever a session does.
void requireSetUpSessionLocked(ActionCtx& c) {
  requireSessionLocked(c);
  if (!c.srv.cfg) throw errSession();
}

Task<Json> invite(ActionCtx& c) {
  Server& s = c.srv;
  std::string name = cleanText(c.p.str("name"), kNameLen);
  std::lock_guard lk(s.mu);
  requireSetUpSessionLocked(c);
  if (name.empty()) throw ApiErr(400, "Please enter a name.", "name");
  std::string code = invCreateLocked(s, name, c.p.num("uses", 1), c.p.num("days", 7));
  s.commitConfigLocked();
  Json out = invPublicLocked(s);
  out["code"] = code;
  co_return out;
}

Task<Json> invites(ActionCtx& c) {
  std::lock_guard lk(c.srv.mu);
  requireSetUpSessionLocked(c);
  co_return invPublicLocked(c.srv);
}

Task<Json> uninvite(ActionCtx& c) {
  Server& s = c.srv;
  std::lock_guard lk(s.mu);
  requireSetUpSessionLocked(c);
  if (c.p.boolean("expired") == true)
    invDropInvalidLocked(s);
  else
    s.cfg->Invites.erase(invNorm(c.p.str("code")));
  s.commitConfigLocked();
  co_return invPublicLocked(s);
}

Task<Json> invcheck(ActionCtx& c) {
  Server& s = c.srv;
  std::string code = invNorm(c.p.str("code"));
  std::lock_guard lk(s.mu);
  const Invite* inv = guessInviteLocked(s, code, http::clientAddr(c.req));
  if (!inv) throw errInviteBad();
  co_return Json{{"ok", true}, {"name", inv->Name}};
}

}  // namespace

void registerInvites(ActionTable& t) {
  t["invite"] = invite;
  t["invites"] = invites;
  t["uninvite"] = uninvite;
  t["invcheck"] = invcheck;
}

}  // namespace tvl::audience
