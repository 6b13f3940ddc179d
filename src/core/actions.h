// The action dispatcher behind the API envelope: one table from action name
// to handler, each entry with what the dispatcher must know of it. Each
// subsystem registers its own actions.
#pragma once
#include <cstddef>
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

// The largest body a caller may send to an action unless its entry allows more.
inline constexpr std::size_t kActionBodyLimit = 100'000;

struct ActionMeta {
  // The body read for a caller without a valid session, and for one with.
  std::size_t bodyLimit = kActionBodyLimit;
  std::size_t signedBodyLimit = kActionBodyLimit;
  // The status is pushed to every page after the reply, on its own.
  bool pushStatusAfter = false;
};

struct ActionEntry {
  ActionEntry() = default;
  // A bare handler is the usual entry: implicit on purpose.
  template <class F>
  ActionEntry(F run, ActionMeta meta = {}) : run(std::move(run)), meta(meta) {}
  Action run;
  ActionMeta meta;
};

using ActionTable = std::map<std::string, ActionEntry>;

// The full table of the actions built so far.
const ActionTable& actionTable();
// The entry of a name, or null.
const ActionEntry* findAction(const std::string& name);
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
