// The install manifests, built on each request from the current settings.
// Written without the API's escaping of "<", ">" and "&", so every icon
// address carries a plain "&v=".
#include <string>

#include "core/server.h"
#include "identity/handlers.h"
#include "identity/icons.h"

namespace tvl::http {

Task<void> handleManifest(Server& s, Request& req, Response& res) {
  bool console = req.path.starts_with("/console");
  std::string station = "Tavrilo", tagline;
  std::int64_t version = 0;
  {
    std::lock_guard lk(s.mu);
    if (s.cfg) {
      station = s.cfg->Station;
      tagline = s.cfg->Tagline;
      version = s.cfg->Icon;
    }
  }
  nlohmann::json m = manifestFor(console, station, tagline, version);
  std::string text = m.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
  res.setStatus(200);
  res.setHeader("Content-Type", "application/manifest+json; charset=utf-8");
  res.setHeader("Cache-Control", "no-cache");
  co_await res.send(text);
}

}  // namespace tvl::http
