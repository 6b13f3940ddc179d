#include "reach/tunnel.h"

#include "core/server.h"

namespace tvl {

void tunnelOn(Server&) {}
void tunnelOff(Server&) {}
void tunnelStopAll() {}

}  // namespace tvl
