#include "camera/camera.h"

#include "core/server.h"

namespace tvl {

bool camIsOn(Server& s) {
  std::lock_guard lk(s.cam.mu);
  return s.cam.on;
}

void camOff(Server& s) {
  std::lock_guard lk(s.cam.mu);
  s.cam.on = false;
}

}  // namespace tvl
