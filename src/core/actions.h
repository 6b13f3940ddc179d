// Actions behind the API envelope: one table from action name to handler,
// each entry with what the dispatcher must know of it. Each subsystem adds
// its own entries; the program assembles the table.
#pragma once
#include <cstddef>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <utility>

#include "core/api_error.h"
#include "core/async.h"
#include "core/params.h"
#include "core/session_check.h"

namespace tvl {
struct Server;
namespace http {
class Request;
}

// What an action gets. Actions of a component are bound to it where the
// table is made, and need only the station lock and the session check here.
struct ActionCtx {
  Server& srv;
  std::mutex& mu;  // the station lock (Server::mu)
  const SessionCheck& sessions;
  const Params& p;
  http::Request& req;
  std::string sessionToken;  // the "X-TVL-Token" header
  const std::string& token() const { return sessionToken; }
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
  // Refused when a page of another site sent it, even without a session
  // token (a request with one always is; see the front door).
  bool ownPagesOnly = false;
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

// Throws the "session" error unless the request carries a valid token.
// The caller holds the station lock (c.mu).
void requireSessionLocked(ActionCtx& c);

}  // namespace tvl
