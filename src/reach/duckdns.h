// The DuckDNS updater: keeps the station's DuckDNS name pointed at this
// computer, at start-up, every few minutes and whenever the settings change.
#pragma once
#include <nlohmann/json.hpp>
#include <string>

#include "core/params.h"

namespace tvl {
struct Server;

// Adds "duckDomain", "duckSet", "duckStatus", "duckAt", "duckUrl" to the
// status record. The caller holds mu; takes the duck lock. The token is
// never reported.
void duckInfo(Server& s, nlohmann::json& status);
// The station's address under its DuckDNS name once the service confirmed
// an update, or "". The caller holds mu; takes the duck lock.
std::string duckURL(Server& s);
// Applies the DuckDNS keys of the settings action (caller holds mu and the
// station is set up). Throws the "dd_bad" error; returns true when the
// DuckDNS settings changed.
bool duckSettings(Server& s, const Params& p);
// Marks an update as due ("wait") and wakes the updater. Takes the duck
// lock (the caller may hold mu).
void duckNow(Server& s);
// Starts the updater on the station's context; its first pass runs at once.
void duckStart(Server& s);
// Ends the updater and gives up a running exchange: called when the station
// stops, before the worker pool is joined.
void duckStop(Server& s);

}  // namespace tvl
