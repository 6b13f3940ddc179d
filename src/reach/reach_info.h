// The reachability figures of the "dj" answer: the port mapping's external
// address and note, and the quick tunnel's state.
#pragma once
#include <nlohmann/json.hpp>

#include "reach/portmap.h"
#include "reach/tunnel.h"

namespace tvl {

// Adds "ext" and "upnpNote" from the port mapping's outcome (as the station
// kept it) and "tunState", "tunUrl", "tunErr", "tunPct" and "tunCap". Takes
// the tunnel lock.
void reachInfo(const UpnpOutcome& mapped, QuickTunnel& tunnel, nlohmann::json& dj);

}  // namespace tvl
