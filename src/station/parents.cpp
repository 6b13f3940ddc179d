// The station's side of its components' parent interfaces: each adapter
// answers one component's questions from the station record, taking the
// record's locks as the interface says. And the components' routes and
// actions, bound to the station's own instances.
#include <shared_mutex>

#include "audience/events.h"
#include "core/api_error.h"
#include "core/server.h"
#include "core/status.h"
#include "identity/relay_credential.h"
#include "relay/relay.h"
#include "station/parents.h"

namespace tvl {

// ---- the ingest

void StationIngestParent::restartPages() {
  if (s_.restartPages) s_.restartPages(s_);
}

void StationIngestParent::wakePlayout() {
  if (s_.wakePlayout) s_.wakePlayout(s_);
}

// ---- the settings

void StationSettings::readSettings(const std::function<void(const Config*)>& look) {
  std::lock_guard lk(s_.mu);
  look(s_.cfg.get());
}

void StationSettings::editSettings(const std::string& token, const std::function<bool(Config*)>& edit,
                                   const std::function<void(const Config*)>& then) {
  std::lock_guard lk(s_.mu);
  if (!s_.authedLocked(token)) throw errSession();
  if (edit(s_.cfg.get())) s_.commitConfigLocked();
  if (then) then(s_.cfg.get());
}

// ---- DuckDNS, the tunnel and the port mapping

DuckKeys StationReach::duckKeys() {
  std::lock_guard lk(s_.mu);
  if (!s_.cfg) return {};
  return {s_.cfg->DuckDomain, s_.cfg->DuckToken};
}

StationAddress StationReach::address() const { return {s_.tls, s_.port}; }

int StationReach::port() const { return s_.port; }

void StationReach::mapped(const UpnpOutcome& o) {
  std::lock_guard lk(s_.mu);
  s_.extAddr = o.ext;
  s_.upnpNote = o.note;
}

// ---- the icon and the relay credential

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
    pushStatus(sp->audience);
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

// ---- the Icecast links

std::string StationCast::airTitle() { return s_.relay.airTitle(); }

void StationCast::attach(ChunkSink* sink) { s_.relay.attachSink(sink); }

void StationCast::detach(ChunkSink* sink) { s_.relay.detachSink(sink); }

void registerCastAction(ActionTable& t) {
  t["icecast"] = [](ActionCtx& c) { return c.srv.cast.icecast(c); };
}

}  // namespace tvl
