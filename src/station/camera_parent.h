// The camera's parent over the station record: the listener check, the
// events and the status push it asks for.
#pragma once
#include "camera/camera.h"

namespace tvl {
struct Server;

class StationCameraParent final : public CameraParent {
 public:
  explicit StationCameraParent(Server& s) : s_(s) {}
  ViewerPass admitViewer(const std::string& id, const std::string& key) override;
  void tellListeners(const nlohmann::json& ev) override;
  void statusChanged() override;

 private:
  Server& s_;
};

}  // namespace tvl
