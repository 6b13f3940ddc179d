/*
 * Wires the subsystems to the action names and URL paths that reach them. Each route handler is a
 * plain function wrapped in a closure that refers to its component or to the whole Server, so the
 * tables must not outlive that Server. Station::init builds both tables once, before the settings
 * are loaded, and serveRequest is later handed them through Site.
 */
#include "app/site_tables.h"

#include "audience/audience.h"
#include "audience/audience_actions.h"
#include "audience/handlers.h"
#include "autodj/autodj.h"
#include "camera/handlers.h"
#include "core/server.h"
#include "recording/recording.h"
#include "relay/handlers.h"
#include "station/actions.h"
#include "station/parents.h"
#include "station/relay_feed.h"

namespace tvl {
namespace {
using RawHandler = Task<void> (*)(Server&, http::Request&, http::Response&);

http::Handler bound(Server& s, RawHandler h) {
  return [&s, h](http::Request& req, http::Response& res) { return h(s, req, res); };
}
// A handler that takes its component instead of the whole record.
template <class Component>
http::Handler boundTo(Component& c, Task<void> (*h)(Component&, http::Request&, http::Response&)) {
  // Component is deduced from both arguments, so pairing a handler with the wrong component does
  // not compile.
  return [&c, h](http::Request& req, http::Response& res) { return h(c, req, res); };
}
}  // namespace

ActionTable stationActions(Server& s) {
  ActionTable t;
  registerSessionActions(t);
  registerSettingsAction(t);
  registerLiveAction(t);
  registerDjAction(t);
  registerAutoDjActions(t, s.autodj);
  registerAudienceActions(t, s.audience);
  registerCameraActions(t, s.camera);
  registerIdentityActions(t);
  registerCastAction(t);
  registerRecordingActions(t, s.recordings);
  return t;
}

http::Routes stationRoutes(Server& s) {
  http::Routes r;
  r.exact["/canli.mp3"] = boundTo(s.audience, http::handleStream);
  r.exact["/canli.m3u"] = boundTo(s.audience, http::handlePlaylist);
  // Both playlist paths share one handler, which can tell them apart only by the request.
  r.exact["/canli.pls"] = boundTo(s.audience, http::handlePlaylist);
  r.exact["/relay.mp3"] = bound(s, http::handleRelayFeed);
  r.exact["/canli.cam"] = boundTo(s.camera, http::handleCamStream);
  r.exact["/manifest.webmanifest"] = bound(s, http::handleManifest);
  r.exact["/console.webmanifest"] = bound(s, http::handleManifest);
  r.exact["/podcast.xml"] = boundTo(s.recordings, http::handlePodcast);
  r.prefix["/rec/"] = boundTo(s.recordings, http::handleRecFile);
  // Raw keys are bare names without a slash, unlike the paths above: "events" is served as
  // /api/events.
  r.raw["ingest"] = boundTo(s.ingest, http::handleIngest);
  r.raw["events"] = boundTo(s.audience, handleEvents);
  r.raw["camframe"] = boundTo(s.camera, http::handleCamFrame);
  r.raw["adjadd"] = boundTo(s.autodj, http::handleAdjAdd);
  r.raw["icon"] = bound(s, http::handleIcon);
  return r;
}

}  // namespace tvl
