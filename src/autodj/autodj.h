#pragma once
#include <nlohmann/json.hpp>

namespace tvl {
struct Server;

// Prepares the AutoDJ state from its file and starts the playout task.
void adjInit(Server& s);
// The now-playing object, or null. Takes adj.mu (may be called with mu held).
nlohmann::json adjNow(Server& s);

}  // namespace tvl
