#include "station/camera_parent.h"

#include "audience/audience.h"
#include "audience/events.h"
#include "audience/stream_admission.h"

namespace tvl {

// Credential and status under the station lock, and the cap from the
// settings of the moment.
ViewerPass StationCameraParent::admitViewer(const std::string& id, const std::string& key) {
  ViewerPass p;
  std::lock_guard lk(a_.mu);
  ApprovedListener a = approvedListenerLocked(a_, id, key);
  p.refusal = a.refusal;
  if (!a.listener) return p;
  Listener* l = a.listener;
  if (!l->stopStream) l->stopStream = std::make_shared<Signal>();
  p.listenerStop = l->stopStream;
  p.cap = listenerCap(a_.cfg());
  return p;
}

void StationCameraParent::tellListeners(const nlohmann::json& ev) { broadcast(a_, ev); }

void StationCameraParent::statusChanged() { pushStatus(a_); }

}  // namespace tvl
