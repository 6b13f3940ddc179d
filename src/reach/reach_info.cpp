#include "reach/reach_info.h"

namespace tvl {

void reachInfo(const UpnpOutcome& mapped, QuickTunnel& tunnel, nlohmann::json& dj) {
  dj["ext"] = mapped.ext;
  dj["upnpNote"] = mapped.note;
  tunnel.info(dj);
}

}  // namespace tvl
