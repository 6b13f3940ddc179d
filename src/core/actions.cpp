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

const ActionEntry* findAction(const std::string& name) {
  const auto& t = actionTable();
  auto it = t.find(name);
  return it == t.end() ? nullptr : &it->second;
}

namespace {
Task<void> pushStatusSoon(Server* s) {
  pushStatus(*s);
  co_return;
}
}  // namespace

Task<Json> api(Server& s, const std::string& name, const Params& p, http::Request& req) {
  const ActionEntry* entry = findAction(name);
  if (!entry) throw ApiErr(404, "Unknown request.", "unknown");
  ActionCtx ctx{s, p, req};
  Json out = co_await entry->run(ctx);
  // The status push runs on its own; the reply does not wait for it.
  if (entry->meta.pushStatusAfter) spawnDetached(s.ex, pushStatusSoon(&s));
  co_return out;
}

}  // namespace tvl
