// The install manifests, built on each request from the current settings.
// Written without the API's escaping of "<", ">" and "&", so every icon
// address carries a plain "&v=".
#include <string>

#include "identity/icons.h"
#include "identity/station_icon.h"

namespace tvl {

Task<void> StationIcon::serveManifest(http::Request& req, http::Response& res) {
  bool console = req.path.starts_with("/console");
  StationNames n = parent_.names();
  nlohmann::json m = manifestFor(console, n.station, n.tagline, n.iconVersion);
  std::string text = m.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
  res.setStatus(200);
  res.setHeader("Content-Type", "application/manifest+json; charset=utf-8");
  res.setHeader("Cache-Control", "no-cache");
  co_await res.send(text);
}

}  // namespace tvl
