// Registration of the audience's actions, one function per group.
#pragma once
#include "core/actions.h"

namespace tvl {
// Every audience action (the groups below).
void registerAudienceActions(ActionTable& t);
}  // namespace tvl

namespace tvl::audience {

void registerAdmission(ActionTable& t);   // "join", "leave"
void registerModeration(ActionTable& t);  // "approve", "reject", "kick"
void registerChat(ActionTable& t);        // "chat", "djchat"
void registerInvites(ActionTable& t);     // "invite", "invites", "uninvite", "invcheck"

}  // namespace tvl::audience
