// "invite", "invites", "uninvite" and "invcheck".
#include "audience/audience_actions.h"
#include "audience/invites.h"
#include "audience/limits.h"
#include "audience/audience.h"
#include "core/text.h"
#include "http/client_addr.h"

namespace tvl::audience {
namespace {

// The session check for the broadcaster's invitation actions; the caller
// holds mu. Settings exist whenever a session does.
void requireSetUpSessionLocked(Audience& s, ActionCtx& c) {
  requireSessionLocked(c);
  // invCreateLocked and the erase in uninvite use cfg() without a null test of their own, so this
  // check has to run before them.
  if (!s.cfg()) throw errSession();
}

Task<Json> invite(Audience& s, ActionCtx& c) {
  std::string name = cleanText(c.p.str("name"), kNameLen);
  std::lock_guard lk(s.mu);
  requireSetUpSessionLocked(s, c);
  // Checked after the session, so a caller without one gets the session error whatever name it
  // sent.
  if (name.empty()) throw ApiErr(400, "Please enter a name.", "name");
  std::string code = invCreateLocked(s, name, c.p.num("uses", 1), c.p.num("days", 7));
  s.commitConfigLocked();
  // The list is built after the insertion, so it already holds the new invitation.
  Json out = invPublicLocked(s);
  out["code"] = code;
  co_return out;
}

Task<Json> invites(Audience& s, ActionCtx& c) {
  std::lock_guard lk(s.mu);
  requireSetUpSessionLocked(s, c);
  co_return invPublicLocked(s);
}

Task<Json> uninvite(Audience& s, ActionCtx& c) {
  std::lock_guard lk(s.mu);
  requireSetUpSessionLocked(s, c);
  // With "expired" set the code is ignored. Otherwise the code is normalised to match the stored
  // keys, and erasing an unknown one changes nothing.
  if (c.p.boolean("expired") == true)
    invDropInvalidLocked(s);
  else
    s.cfg()->Invites.erase(invNorm(c.p.str("code")));
  s.commitConfigLocked();
  co_return invPublicLocked(s);
}

Task<Json> invcheck(Audience& s, ActionCtx& c) {
  std::string code = invNorm(c.p.str("code"));
  std::lock_guard lk(s.mu);
  // Needs no session, but each wrong code costs this address a guess. Unknown, outdated and empty
  // codes all give null and so the same error, and a hit leaves Used as it was.
  const Invite* inv = guessInviteLocked(s, code, http::clientAddr(c.req));
  if (!inv) throw errInviteBad();
  co_return Json{{"ok", true}, {"name", inv->Name}};
}

}  // namespace

void registerInvites(ActionTable& t, Audience& a) {
  t["invite"] = bound(a, invite);
  t["invites"] = bound(a, invites);
  t["uninvite"] = bound(a, uninvite);
  t["invcheck"] = bound(a, invcheck);
}

}  // namespace tvl::audience
