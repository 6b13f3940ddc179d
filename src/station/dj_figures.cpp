#include "station/dj_figures.h"

#include "camera/camera.h"
#include "core/server.h"
#include "reach/reach_info.h"

namespace tvl {
namespace {

// Camera: "cam" comes with the status record; the viewer count and the bit
// rate come from the camera relay (its own lock, taken inside mu).
void camFiguresLocked(Server& s, nlohmann::json& out) {
  out["camKbps"] = camStats(s)["camKbps"];
  out["camViewers"] = camViewers(s);
}

}  // namespace

void djFiguresLocked(Server& s, nlohmann::json& out) {
  reachInfo({s.extAddr, s.upnpNote}, s.tunnel, out);
  camFiguresLocked(s, out);
}

}  // namespace tvl
