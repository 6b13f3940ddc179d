// The station identity's HTTP endpoints.
#pragma once
#include "core/actions.h"
#include "http/exchange.h"

namespace tvl {
struct Server;

void registerIdentityActions(ActionTable& t);  // "iconset"
}

namespace tvl::http {

// "/api/icon?s=512|192&v=...": the stored icon, else the built-in one.
Task<void> handleIcon(Server& s, Request& req, Response& res);
// "/manifest.webmanifest" and "/console.webmanifest".
Task<void> handleManifest(Server& s, Request& req, Response& res);

}  // namespace tvl::http
