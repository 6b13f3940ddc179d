// Pushing the station's stream to Icecast servers as a source client
// (libshout), one link per target in the settings. Each link takes every
// chunk the relay takes in, like a listener that is not counted as one,
// and sends it from a thread of its own, since libshout's calls block.
#pragma once
#include <nlohmann/json.hpp>
#include <string>

#include "core/actions.h"

namespace tvl {
struct Server;

// Starts a link for every target in the settings. Called once at start-up.
void castStart(Server& s);
// Stops every link; waits a little for their threads, then lets them go.
void castStop(Server& s);
// Makes the running links match the settings' targets: a target that
// changed gets a new link, a removed one loses its link. The caller holds
// mu.
void castApplyLocked(Server& s);
// The targets with their states, without passwords, for the console. The
// caller holds mu.
nlohmann::json castRowsLocked(Server& s);
// The station's name and description as the Icecast mounts show them;
// links use them from their next connection. The caller holds mu.
void castNamesLocked(Server& s, const std::string& name, const std::string& description);

void registerCastAction(ActionTable& t);  // "icecast"

}  // namespace tvl
