// "/api/icon". Pages address the icon with its version, so a versioned
// address may be kept for a year; an unversioned one must be checked.
#include <string>

#include "core/files.h"
#include "core/server.h"
#include "http/embedded.h"
#include "identity/handlers.h"
#include "identity/icons.h"

namespace tvl::http {

Task<void> handleIcon(Server& s, Request& req, Response& res) {
  int size = req.queryParam("s") == "512" ? 512 : 192;
  std::string png;
  bool uploaded = readWholeFile(iconPath(s, size), png) && !png.empty();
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
  const EmbeddedFile* f = findEmbedded("icon-" + std::to_string(size) + ".png");
  co_await res.sendStatic(f ? f->data : std::string_view());
}

}  // namespace tvl::http
