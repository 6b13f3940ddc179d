#include "station/status.h"

#include "autodj/autodj.h"
#include "camera/camera.h"
#include "cast/cast.h"
#include "core/server.h"
#include "core/status.h"
#include "reach/duckdns.h"
#include "recording/recording.h"
#include "relay/relay.h"

namespace tvl {
namespace {

std::string trackName(const nlohmann::json& now) {
  return now.is_object() && now.contains("n") && now["n"].is_string() ? now["n"].get<std::string>() : "";
}

}  // namespace

nlohmann::json stationStatusLocked(Server& s) {
  const Config* c = s.cfg.get();
  const BroadcastSnapshot b = s.broadcastState.snapshot();
  nlohmann::json st = {
      {"ok", true},
      {"version", kVersion},
      {"pro", true},
      {"configured", c != nullptr},
      {"station", c ? c->Station : "Tavrilo"},
      {"tagline", c ? c->Tagline : ""},
      {"live", b.live},
      {"mode", b.mode},
      {"title", b.title},
      {"approval", c ? c->Approval : false},
      {"chatOn", c ? c->ChatOn : true},
      {"listeners", s.relay.activeListeners()},
      {"max", listenerCap(c)},
      {"session", b.session},
      {"boot", s.boot},
      {"gen", s.relay.currentGen()},
      {"icon", c ? c->Icon : 0},
      {"cam", s.camera.isOn()},
      {"program", true},
  };
  if (c) st["inviteOnly"] = c->InviteOnly;
  st["adj"] = b.live ? nlohmann::json(nullptr) : s.autodj.now();
  st["fill"] = b.live ? s.autodj.fillNow() : nlohmann::json(nullptr);
  // What is audible now: AutoDJ's track (also while it fills in for a
  // silent console), else the track the live console reports.
  std::string np = trackName(b.live ? st["fill"] : st["adj"]);
  if (np.empty() && b.live) np = b.liveTrack;
  st["np"] = np;
  // The show's chapters follow what was audible.
  if (b.live) s.recordings.noteTrack(np);
  // Anybody may listen at the public address (a player, no credential).
  st["pub"] = c && !c->Approval && !c->InviteOnly;
  // Players read the same in the stream (in-stream metadata): the track,
  // else the show's title while live, else the station's name. The status
  // is built at every change of what is on the air, so the stream's title
  // follows from here.
  std::string air = np;
  if (air.empty() && b.live) air = b.title;
  if (air.empty()) air = st["station"].get<std::string>();
  s.relay.setAirTitle(air);
  if (c) s.cast.setNames(c->Station, c->Tagline);
  s.duck.info(c, st);
  return st;
}

}  // namespace tvl
