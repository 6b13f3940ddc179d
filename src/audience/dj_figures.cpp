#include "audience/dj_figures.h"

#include "core/server.h"
#include "reach/reach_info.h"

namespace tvl {
namespace {

// Camera: "cam" comes with the status record; the viewer count and the bit
// rate stay at 0 until the camera relay reports its own.
void camFiguresLocked(Server&, nlohmann::json& out) {
  out["camKbps"] = 0;
  out["camViewers"] = 0;
}

}  // namespace

void djFiguresLocked(Server& s, nlohmann::json& out) {
  reachInfoLocked(s, out);
  camFiguresLocked(s, out);
}

}  // namespace tvl
