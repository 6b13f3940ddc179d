// The routes and actions of the components that know nothing of the station
// record, bound to the station's own instances of them.
#pragma once
#include "core/actions.h"
#include "http/exchange.h"

namespace tvl {
struct Server;

void registerIdentityActions(ActionTable& t);  // "iconset", "relaykey"
void registerCastAction(ActionTable& t);       // "icecast"

namespace http {

// "/api/icon" and the two install manifests.
Task<void> handleIcon(Server& s, Request& req, Response& res);
Task<void> handleManifest(Server& s, Request& req, Response& res);

}  // namespace http
}  // namespace tvl
