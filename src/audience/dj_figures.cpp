#include "audience/dj_figures.h"

#include "core/server.h"

namespace tvl {
namespace {

// Reachability: the port mapping's outcome and the quick tunnel's state.
// The tunnel figures stay at their idle values until the tunnel reports its
// own.
void reachFiguresLocked(Server& s, nlohmann::json& out) {
  out["ext"] = s.extAddr;
  out["upnpNote"] = s.upnpNote;
  out["tunState"] = "off";
  out["tunUrl"] = "";
  out["tunErr"] = "";
  out["tunPct"] = 0;
  out["tunCap"] = true;
}

// Camera: "cam" comes with the status record; the viewer count and the bit
// rate stay at 0 until the camera relay reports its own.
void camFiguresLocked(Server&, nlohmann::json& out) {
  out["camKbps"] = 0;
  out["camViewers"] = 0;
}

}  // namespace

void djFiguresLocked(Server& s, nlohmann::json& out) {
  reachFiguresLocked(s, out);
  camFiguresLocked(s, out);
}

}  // namespace tvl
