/*
 * Copies the port mapping's stored outcome, then lets tunnelInfo add the tunnel keys.
 */
#include "reach/reach_info.h"

#include "core/server.h"
#include "reach/tunnel.h"

namespace tvl {

void reachInfoLocked(Server& s, nlohmann::json& dj) {
  dj["ext"] = s.extAddr;
  dj["upnpNote"] = s.upnpNote;
  tunnelInfo(s, dj);
}

}  // namespace tvl
