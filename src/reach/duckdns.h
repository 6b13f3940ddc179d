#pragma once
#include <nlohmann/json.hpp>

#include "core/params.h"

namespace tvl {
struct Server;

// Adds "duckDomain", "duckSet", "duckStatus", "duckAt", "duckUrl" to the
// status record. The caller holds mu; takes the duck lock.
void duckInfo(Server& s, nlohmann::json& status);
// Applies the DuckDNS keys of the settings action (caller holds mu). Throws
// the "dd_bad" error; returns true when the DuckDNS settings changed.
bool duckSettings(Server& s, const Params& p);
// Asks the updater to run at once.
void duckWake(Server& s);
// Starts the updater task.
void duckStart(Server& s);

}  // namespace tvl
