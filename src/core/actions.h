// The action dispatcher behind the API envelope: one table from action name
// to handler. Each subsystem registers its own actions.
#pragma once
#include <functional>
#include <map>
#include <string>

#include "core/api_error.h"
#include "core/async.h"
#include "core/params.h"
#include "http/exchange.h"

namespace tvl {
struct Server;

struct ActionCtx {
  Server& srv;
  const Params& p;
  http::Request& req;
  std::string token() const { return req.header("X-TVL-Token"); }
};

using Action = std::function<Task<Json>(ActionCtx&)>;
using ActionTable = std::map<std::string, Action>;

// The full table of the actions built so far.
const ActionTable& actionTable();
// Runs the named action; throws ApiErr "unknown" for a name not in the table.
Task<Json> api(Server& s, const std::string& name, const Params& p, http::Request& req);

// Throws the "session" error unless the request carries a valid token.
// The caller holds mu.
void requireSessionLocked(ActionCtx& c);

// Registration, one function per subsystem.
void registerSessionActions(ActionTable& t);
void registerSettingsAction(ActionTable& t);
void registerRelayActions(ActionTable& t);
void registerAutoDjActions(ActionTable& t);
void registerAudienceActions(ActionTable& t);
void registerCameraActions(ActionTable& t);
void registerIdentityActions(ActionTable& t);

}  // namespace tvl
