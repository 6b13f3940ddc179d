// Registration of the audience's actions, one function per group.
#pragma once
#include "audience/audience.h"
#include "core/actions.h"

namespace tvl {
// Every audience action (the groups below), bound to the audience.
void registerAudienceActions(ActionTable& t, Audience& a);
}  // namespace tvl

namespace tvl::audience {

using AudienceAction = Task<Json> (*)(Audience&, ActionCtx&);
inline Action bound(Audience& a, AudienceAction f) {
  return [&a, f](ActionCtx& c) { return f(a, c); };
}

void registerAdmission(ActionTable& t, Audience& a);   // "join", "leave"
void registerModeration(ActionTable& t, Audience& a);  // "approve", "reject", "kick"
void registerChat(ActionTable& t, Audience& a);        // "chat", "djchat"
void registerInvites(ActionTable& t, Audience& a);     // "invite", "invites", "uninvite", "invcheck"

}  // namespace tvl::audience
