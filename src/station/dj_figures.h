// The figures of other parts of the station that the "dj" answer carries:
// reachability (external address, port mapping note, quick tunnel) and the
// camera relay. The caller holds mu.
#pragma once
#include <nlohmann/json.hpp>

namespace tvl {
struct Server;

void djFiguresLocked(Server& s, nlohmann::json& out);

}  // namespace tvl
