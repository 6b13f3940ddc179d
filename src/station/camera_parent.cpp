#include "station/camera_parent.h"

#include "audience/audience.h"
#include "audience/events.h"
#include "core/server.h"

namespace tvl {

// Credential and status under mu, and the cap from the settings of the moment.
ViewerPass StationCameraParent::admitViewer(const std::string& id, const std::string& key) {
  ViewerPass p;
  std::lock_guard lk(s_.mu);
  Listener* l = s_.audience.listeners.find(id, key);
  if (!l) {
    p.refusal = kSessionEnded;
    return p;
  }
  if (l->Status != ListenerStatus::approved) {
    p.refusal = kNotApproved;
    return p;
  }
  if (!l->stopStream) l->stopStream = std::make_shared<Signal>();
  p.listenerStop = l->stopStream;
  p.cap = listenerCap(s_.cfg.get());
  return p;
}

void StationCameraParent::tellListeners(const nlohmann::json& ev) { broadcast(s_.audience, ev); }

void StationCameraParent::statusChanged() { pushStatus(s_.audience); }

}  // namespace tvl
