// "cam": the console switches its camera relay on or off. It stays on only
// while live.
#include "camera/camera.h"
#include "camera/handlers.h"
#include "core/actions.h"

namespace tvl {
namespace {

Task<Json> cam(Camera& camera, ActionCtx& c) {
  CamSwitch sw;
  {
    std::lock_guard lk(c.mu);
    requireSessionLocked(c);
    // Switched under the station lock, together with the look at the
    // broadcast: going off air is decided under it before the camera is
    // switched off, so the camera can never stay on after the broadcast ended.
    sw = camera.consoleSwitchLocked(c.p.flag("on"));
  }
  camera.announce(sw);
  co_return Json{{"ok", true}, {"cam", camera.isOn()}};
}

}  // namespace

void registerCameraActions(ActionTable& t, Camera& camera) {
  t["cam"] = [&camera](ActionCtx& c) { return cam(camera, c); };
}

}  // namespace tvl
