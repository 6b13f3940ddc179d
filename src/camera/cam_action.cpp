// "cam": the console switches its camera relay on or off. It stays on only
// while live.
#include "audience/events.h"
#include "camera/camera.h"
#include "camera/handlers.h"
#include "core/actions.h"
#include "core/server.h"

namespace tvl {
namespace {

Task<Json> cam(ActionCtx& c) {
  Server& s = c.srv;
  bool changed = false;
  bool want = false;
  {
    std::lock_guard lk(s.mu);
    requireSessionLocked(c);
    // Switched under mu, together with the look at the broadcast: going off
    // air is decided under mu before the camera is switched off, so the
    // camera can never stay on after the broadcast ended.
    want = c.p.flag("on") && s.broadcastState.isLive();
    changed = camSwitch(s, want);
  }
  if (changed) {
    Json ev = {{"t", "cam"}, {"on", want}};
    broadcast(s.audience, ev);
  }
  pushStatus(s.audience);
  co_return Json{{"ok", true}, {"cam", camIsOn(s)}};
}

}  // namespace

void registerCameraActions(ActionTable& t) { t["cam"] = cam; }

}  // namespace tvl
