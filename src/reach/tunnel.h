// The quick tunnel: runs the tunnel client pointed at the station's own
// port, reads the public address it announces, restarts it with a growing
// pause when it exits, and kills it when the tunnel is switched off or the
// program is interrupted.
#pragma once
#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "core/async.h"

namespace tvl {
struct Server;

// Switch the tunnel on and off (the caller may hold mu; takes the tunnel
// lock). Switching on twice starts one loop only.
void tunnelOn(Server& s);
void tunnelOff(Server& s);
// Kills every running tunnel client without waiting: called at an interrupt.
void tunnelStopAll();
// The station stops: ends every generation, gives up a running download
// (before the worker pool is joined) and kills and reaps the client.
void tunnelStop(Server& s);

// Adds "tunState", "tunUrl", "tunErr", "tunPct" and "tunCap". Takes the
// tunnel lock (the caller may hold mu).
void tunnelInfo(Server& s, nlohmann::json& out);

// The steps of the loop, for one generation, which ends when genEnd fires.
bool tunAlive(Server& s, std::uint64_t gen);
void tunFail(Server& s, std::uint64_t gen, const std::string& code);
Task<void> tunnelLoop(Server* s, std::uint64_t gen, std::shared_ptr<Signal> genEnd);
Task<void> tunnelRun(Server& s, std::uint64_t gen);

}  // namespace tvl
