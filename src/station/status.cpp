#include "station/status.h"

#include "autodj/autodj.h"
#include "camera/camera.h"
#include "core/server.h"
#include "core/status.h"
#include "reach/duckdns.h"
#include "relay/relay.h"

namespace tvl {

nlohmann::json stationStatusLocked(Server& s) {
  const Config* c = s.cfg.get();
  nlohmann::json st = {
      {"ok", true},
      {"version", kVersion},
      {"pro", true},
      {"configured", c != nullptr},
      {"station", c ? c->Station : "Tavrilo"},
      {"tagline", c ? c->Tagline : ""},
      {"live", s.live},
      {"mode", s.mode},
      {"title", s.title},
      {"approval", c ? c->Approval : false},
      {"chatOn", c ? c->ChatOn : true},
      {"listeners", activeListeners(s)},
      {"max", listenerCap(c)},
      {"session", s.session},
      {"gen", currentGen(s)},
      {"icon", c ? c->Icon : 0},
      {"cam", camIsOn(s)},
      {"program", true},
  };
  if (c) st["inviteOnly"] = c->InviteOnly;
  st["adj"] = s.live ? nlohmann::json(nullptr) : adjNow(s);
  st["fill"] = s.live ? adjFillNow(s) : nlohmann::json(nullptr);
  duckInfo(s, st);
  return st;
}

}  // namespace tvl
