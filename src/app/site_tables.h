// The station's route and action tables, assembled from every subsystem.
#pragma once
#include "core/actions.h"
#include "http/routes.h"

namespace tvl {
struct Server;

ActionTable stationActions();
// The routes bind the handlers to the one Server record.
http::Routes stationRoutes(Server& s);

}  // namespace tvl
