#pragma once

namespace tvl {
struct Server;

// Start or stop the quick tunnel (caller may hold mu; takes the tunnel lock).
void tunnelOn(Server& s);
void tunnelOff(Server& s);
// Kills any running tunnel client: called at an interrupt.
void tunnelStopAll();

}  // namespace tvl
