// "iconset": the broadcaster's own icon, or back to the built-in one.
// Everything happens under mu, file writes included, so two uploads never
// interleave.
#include "audience/events.h"
#include "core/actions.h"
#include "core/server.h"
#include "core/status.h"
#include "identity/handlers.h"
#include "identity/icons.h"
#include "identity/png_data_url.h"
#include "identity/relay_credential.h"

namespace tvl {
namespace {

Json member(const Params& p, const char* k) { return p.has(k) ? p.obj.at(k) : Json(); }

// Stores the new icon or removes the stored one. The caller holds mu.
void applyLocked(Server& s, const Params& p) {
  if (p.flag("reset")) {
    iconRemove(s);
    s.cfg->Icon = 0;
    return;
  }
  // Both images are checked before anything is written.
  std::string png512 = pngFromDataURL(member(p, "p512"), 512);
  std::string png192 = pngFromDataURL(member(p, "p192"), 192);
  if (!iconStore(s, png512, png192))
    throw ApiErr(500, "The program cannot write to its data folder.", "data_write");
  s.cfg->Icon = s.clock.unixNow();
}

Task<Json> iconset(ActionCtx& c) {
  Server& s = c.srv;
  Json st;
  {
    std::lock_guard lk(s.mu);
    requireSessionLocked(c);
    if (!s.cfg) throw ApiErr(409, "This radio has not been set up yet.", "not_setup");
    applyLocked(s, c.p);
    s.commitConfigLocked();
    st = statusLocked(s);
  }
  // Open pages learn the new "icon" and reload their logos; the reply does
  // not wait for that.
  Server* sp = &s;
  s.tasks.once(s.ex, "status push", [](Server* sp) -> Task<void> {
    pushStatus(sp->audience);
    co_return;
  }(sp));
  co_return st;
}

}  // namespace

// Only a signed "iconset" may send the two icons (up to 3 MB); anyone else
// gets the small limit.
void registerIdentityActions(ActionTable& t) {
  t["iconset"] = ActionEntry(iconset, {.signedBodyLimit = 3'000'000});
  registerRelayKeyAction(t);
}

}  // namespace tvl
