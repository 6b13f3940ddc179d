// "/api/icon". Pages address the icon with its version, so a versioned
// address may be kept for a year; an unversioned one must be checked.
#include <string>

#include "core/files.h"
#include "http/embedded.h"
#include "identity/icons.h"
#include "identity/station_icon.h"

namespace tvl {

StationIcon::StationIcon(std::string dataDir, const Clock& clock, IdentityParent& parent)
    : dataDir_(std::move(dataDir)), clock_(clock), parent_(parent) {}

Task<void> StationIcon::serveIcon(http::Request& req, http::Response& res) {
  int size = req.queryParam("s") == "512" ? 512 : 192;
  std::string png;
  bool uploaded = readWholeFile(iconPath(dataDir_, size), png) && !png.empty();
  res.setHeader("Content-Type", "image/png");
  if (!req.queryParam("v").empty())
    res.setHeader("Cache-Control", "public, max-age=31536000, immutable");
  else
    res.setHeader("Cache-Control", "no-cache");
  res.setStatus(200);
  if (uploaded) {
    co_await res.send(png);
    co_return;
  }
  // The icon the program came with is sent from the program itself.
  const http::EmbeddedFile* f = http::findEmbedded("icon-" + std::to_string(size) + ".png");
  co_await res.sendStatic(f ? f->data : std::string_view());
}

}  // namespace tvl
