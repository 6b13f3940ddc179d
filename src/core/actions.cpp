/*
 * Stops an action by exception when its session token is not valid.
 */
#include "core/actions.h"

#include "core/server.h"

namespace tvl {

void requireSessionLocked(ActionCtx& c) {
  if (!c.srv.authedLocked(c.token())) throw errSession();
}

}  // namespace tvl
