/*
 * Stops an action by throwing when its token has no valid session.
 */
#include "core/actions.h"


namespace tvl {

void requireSessionLocked(ActionCtx& c) {
  if (!c.sessions.authedLocked(c.token())) throw errSession();
}

}  // namespace tvl
