/*
 * Answers AutoDJ from the station record; call without holding mu, which pushStatus and signedIn
 * take.
 */
#include "station/autodj_parent.h"

#include "audience/audience.h"
#include "audience/events.h"
#include "core/server.h"

namespace tvl {

void AutoDjParentOfStation::statusChanged() { pushStatus(s_.audience); }

// Does nothing while the hook is unset.
void AutoDjParentOfStation::restartPages() {
  if (s_.restartPages) s_.restartPages(s_);
}

bool AutoDjParentOfStation::signedIn(const std::string& token) {
  std::lock_guard lk(s_.mu);
  return s_.authedLocked(token);
}

}  // namespace tvl
