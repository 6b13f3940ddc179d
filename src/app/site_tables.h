// The station's route and action tables, assembled from every subsystem.
#pragma once
#include "core/actions.h"
#include "http/routes.h"

namespace tvl {
struct Server;

// Actions of a component are bound to it here, so they need no more of s.
ActionTable stationActions(Server& s);
// The routes bind the handlers to the one Server record.
http::Routes stationRoutes(Server& s);

}  // namespace tvl
