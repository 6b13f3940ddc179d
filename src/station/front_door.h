// The station's front door: every request of the listening socket comes
// here. Redirects first, then the route table, the API envelope with its
// action table, the listener page and the static tree.
#pragma once
#include <string>

#include "core/actions.h"
#include "http/exchange.h"
#include "http/routes.h"

namespace tvl {

struct Site {
  Server& srv;
  http::Routes routes;
  ActionTable actions;
};

Task<void> serveRequest(const Site& site, http::Request& req, http::Response& res);

// Runs the named action as the envelope does; throws ApiErr "unknown" for a
// name not in the table.
Task<Json> runAction(const Site& site, const std::string& name, const Params& p, http::Request& req);

}  // namespace tvl
