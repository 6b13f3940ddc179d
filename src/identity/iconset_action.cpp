// "iconset": the broadcaster's own icon, or back to the built-in one.
// Everything happens under the station's main lock, file writes included,
// so two uploads never interleave.
#include "identity/icons.h"
#include "identity/png_data_url.h"
#include "identity/station_icon.h"

namespace tvl {
namespace {

Json member(const Params& p, const char* k) { return p.has(k) ? p.obj.at(k) : Json(); }

}  // namespace

Task<Json> StationIcon::iconset(ActionCtx& c) {
  Json st = parent_.changeSettings(c.token(), [&](Config& cfg) {
    if (c.p.flag("reset")) {
      iconRemove(dataDir_);
      cfg.Icon = 0;
      return;
    }
    // Both images are checked before anything is written.
    std::string png512 = pngFromDataURL(member(c.p, "p512"), 512);
    std::string png192 = pngFromDataURL(member(c.p, "p192"), 192);
    if (!iconStore(dataDir_, png512, png192))
      throw ApiErr(500, "The program cannot write to its data folder.", "data_write");
    cfg.Icon = clock_.unixNow();
  });
  // Open pages learn the new "icon" and reload their logos; the reply does
  // not wait for that.
  parent_.statusChanged();
  co_return st;
}

}  // namespace tvl
