// The camera's parent: the audience around it, which lets viewers in, tells
// the listeners and pushes the status.
#pragma once
#include "camera/camera.h"

namespace tvl {
struct Audience;

class StationCameraParent final : public CameraParent {
 public:
  explicit StationCameraParent(Audience& a) : a_(a) {}
  ViewerPass admitViewer(const std::string& id, const std::string& key) override;
  void tellListeners(const nlohmann::json& ev) override;
  void statusChanged() override;

 private:
  Audience& a_;
};

}  // namespace tvl
