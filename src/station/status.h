// The status record, built from every part of the station. Installed as
// the Server record's statusSource, so lower layers ask for it through
// statusLocked (core/status.h) without knowing the parts.
#pragma once
#include <nlohmann/json.hpp>

namespace tvl {
struct Server;

// The caller holds mu; inner locks are taken one at a time.
nlohmann::json stationStatusLocked(Server& s);

}  // namespace tvl
