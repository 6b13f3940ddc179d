/*
 * Fills the given table with the audience's actions by calling its four group registrations.
 */
#include "audience/audience_actions.h"

namespace tvl {

void registerAudienceActions(ActionTable& t) {
  audience::registerAdmission(t);
  audience::registerModeration(t);
  audience::registerChat(t);
  audience::registerInvites(t);
}

}  // namespace tvl
