#include "audience/events.h"

#include "core/server.h"

namespace tvl {

// The event channel arrives with the audience subsystem; until then there is
// nobody to deliver to.
void broadcast(Server&, const nlohmann::json&) {}
void pushStatus(Server&) {}

}  // namespace tvl

#include "core/json_text.h"

namespace tvl {
void offerLocked(Listener& l, const nlohmann::json& ev) {
  if (l.events) l.events->tryPut(makeBytes(encodeJSON(ev)));
}
}  // namespace tvl
