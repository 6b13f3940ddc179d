// The reachability figures of the "dj" answer: the port mapping's external
// address and note, and the quick tunnel's state.
#pragma once
#include <nlohmann/json.hpp>

namespace tvl {
struct Server;

// Adds "ext", "upnpNote", "tunState", "tunUrl", "tunErr", "tunPct" and
// "tunCap". The caller holds mu; takes the tunnel lock.
void reachInfoLocked(Server& s, nlohmann::json& dj);

}  // namespace tvl
