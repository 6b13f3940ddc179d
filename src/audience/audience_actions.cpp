/*
 * Fills the action table group by group, binding each action to one Audience.
 */
#include "audience/audience_actions.h"

namespace tvl {

void registerAudienceActions(ActionTable& t, Audience& a) {
  audience::registerAdmission(t, a);
  audience::registerModeration(t, a);
  audience::registerChat(t, a);
  audience::registerInvites(t, a);
}

}  // namespace tvl
