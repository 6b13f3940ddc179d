// The listener register: credential check and lookups. Callers hold mu.
#pragma once
#include <string>

#include "audience/listener.h"

namespace tvl {
struct Server;

// The listener named by id when key matches its key (compared in constant
// time); null otherwise. A missing id or key is the empty string.
Listener* findListenerLocked(Server& s, const std::string& id, const std::string& key);
// The listener with that id, or null.
Listener* listenerByIdLocked(Server& s, const std::string& id);
// Ends the listener's audio and camera streams and clears their signals.
void stopStreamsLocked(Listener& l);
// Closes the listener's event queue (ending its event connection) and
// clears it.
void closeEventsLocked(Listener& l);

}  // namespace tvl
