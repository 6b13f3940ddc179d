// The station's own actions: sessions, settings, going live and the
// console's poll.
#pragma once
#include "core/actions.h"

namespace tvl {

void registerSessionActions(ActionTable& t);  // "setup", "login", "logout", "status", ...
void registerSettingsAction(ActionTable& t);  // "settings"
void registerLiveAction(ActionTable& t);      // "live"
void registerDjAction(ActionTable& t);        // "dj"

}  // namespace tvl
