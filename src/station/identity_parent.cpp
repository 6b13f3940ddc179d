// The station icon's and the relay credential's parent, and their routes and
// actions bound to the station's own components.
#include "audience/events.h"
#include "core/api_error.h"
#include "core/server.h"
#include "core/status.h"
#include "identity/relay_credential.h"
#include "station/bindings.h"
#include "station/parents.h"

namespace tvl {

StationNames StationIdentity::names() {
  StationNames n;
  std::lock_guard lk(s_.mu);
  if (s_.cfg) {
    n.station = s_.cfg->Station;
    n.tagline = s_.cfg->Tagline;
    n.iconVersion = s_.cfg->Icon;
  }
  return n;
}

nlohmann::json StationIdentity::changeSettings(const std::string& token, const std::function<void(Config&)>& apply) {
  std::lock_guard lk(s_.mu);
  if (!s_.authedLocked(token)) throw errSession();
  if (!s_.cfg) throw ApiErr(409, "This radio has not been set up yet.", "not_setup");
  apply(*s_.cfg);
  s_.commitConfigLocked();
  return statusLocked(s_);
}

void StationIdentity::statusChanged() {
  s_.tasks.once(s_.ex, "status push", [](Server* sp) -> Task<void> {
    pushStatus(*sp);
    co_return;
  }(&s_));
}

// Only a signed "iconset" may send the two icons (up to 3 MB); anyone else
// gets the small limit.
void registerIdentityActions(ActionTable& t) {
  t["iconset"] = ActionEntry([](ActionCtx& c) { return c.srv.icon.iconset(c); }, {.signedBodyLimit = 3'000'000});
  t["relaykey"] = [](ActionCtx& c) { return c.srv.relayCredential.relaykey(c); };
}

namespace http {

Task<void> handleIcon(Server& s, Request& req, Response& res) { return s.icon.serveIcon(req, res); }
Task<void> handleManifest(Server& s, Request& req, Response& res) { return s.icon.serveManifest(req, res); }

}  // namespace http
}  // namespace tvl
