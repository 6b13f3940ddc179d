#include "core/actions.h"

#include "audience/events.h"
#include "core/server.h"

namespace tvl {

const ActionTable& actionTable() {
  static const ActionTable table = [] {
    ActionTable t;
    registerSessionActions(t);
    registerSettingsAction(t);
    registerRelayActions(t);
    registerAutoDjActions(t);
    registerAudienceActions(t);
    registerCameraActions(t);
    registerIdentityActions(t);
    return t;
  }();
  return table;
}

void requireSessionLocked(ActionCtx& c) {
  if (!c.srv.authedLocked(c.token())) throw errSession();
}

Task<Json> api(Server& s, const std::string& name, const Params& p, http::Request& req) {
  const auto& t = actionTable();
  auto it = t.find(name);
  if (it == t.end()) throw ApiErr(404, "Unknown request.", "unknown");
  ActionCtx ctx{s, p, req};
  Json out = co_await it->second(ctx);
  if (name == "adj") {
    // The status push runs on its own; the reply does not wait for it.
    Server* sp = &s;
    spawnDetached(s.ex, [](Server* sp) -> Task<void> { pushStatus(*sp); co_return; }(sp));
  }
  co_return out;
}

}  // namespace tvl
