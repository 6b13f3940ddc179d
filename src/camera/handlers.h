// The camera relay's HTTP endpoints.
#pragma once
#include "core/actions.h"
#include "http/exchange.h"

namespace tvl {
struct Server;

void registerCameraActions(ActionTable& t);  // "cam"
}

namespace tvl::http {

// "/api/camframe": the console's encoded pictures, one or more records.
Task<void> handleCamFrame(Server& s, Request& req, Response& res);
// "/canli.cam": the endless record stream of one admitted viewer.
Task<void> handleCamStream(Server& s, Request& req, Response& res);

}  // namespace tvl::http
