#include "app/site_tables.h"

#include "audience/audience_actions.h"
#include "audience/handlers.h"
#include "autodj/autodj.h"
#include "autodj/upload.h"
#include "camera/handlers.h"
#include "recording/rec_actions.h"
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
}  // namespace

ActionTable stationActions(Server& s) {
  (void)s;
  ActionTable t;
  registerSessionActions(t);
  registerSettingsAction(t);
  registerLiveAction(t);
  registerDjAction(t);
  registerAutoDjActions(t);
  registerAudienceActions(t);
  registerCameraActions(t);
  registerIdentityActions(t);
  registerCastAction(t);
  registerRecordingActions(t);
  return t;
}

http::Routes stationRoutes(Server& s) {
  http::Routes r;
  r.exact["/canli.mp3"] = bound(s, http::handleStream);
  r.exact["/canli.m3u"] = bound(s, http::handlePlaylist);
  r.exact["/canli.pls"] = bound(s, http::handlePlaylist);
  r.exact["/relay.mp3"] = bound(s, http::handleRelayFeed);
  r.exact["/canli.cam"] = bound(s, http::handleCamStream);
  r.exact["/manifest.webmanifest"] = bound(s, http::handleManifest);
  r.exact["/console.webmanifest"] = bound(s, http::handleManifest);
  r.exact["/podcast.xml"] = bound(s, http::handlePodcast);
  r.prefix["/rec/"] = bound(s, http::handleRecFile);
  r.raw["ingest"] = bound(s, http::handleIngest);
  r.raw["events"] = bound(s, handleEvents);
  r.raw["camframe"] = bound(s, http::handleCamFrame);
  r.raw["adjadd"] = bound(s, http::handleAdjAdd);
  r.raw["icon"] = bound(s, http::handleIcon);
  return r;
}

}  // namespace tvl
