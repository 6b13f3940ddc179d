/*
 * Keeps the station icon's two sizes on disk and builds the manifests that point browsers at them.
 * iconPath alone decides the file names, so storing, removing and serving stay in step. Nothing
 * here takes the server's lock; iconset calls iconStore and iconRemove while holding it.
 */
#include "identity/icons.h"

#include <unistd.h>

#include "core/files.h"
#include "core/server.h"

namespace tvl {

std::string iconPath(const Server& s, int size) {
  return s.dataDir + "/icon-" + std::to_string(size) + ".png";
}

bool iconStore(const Server& s, const std::string& png512, const std::string& png192) {
  // The && stops at the first failure, so the 192 file is not attempted once the 512 one has
  // failed.
  return replaceFileAtomically(iconPath(s, 512), png512, 0644) &&
         replaceFileAtomically(iconPath(s, 192), png192, 0644);
}

void iconRemove(const Server& s) {
  ::unlink(iconPath(s, 512).c_str());
  ::unlink(iconPath(s, 192).c_str());
}

nlohmann::json manifestFor(bool console, const std::string& station, const std::string& tagline,
                           std::int64_t iconVersion) {
  // A new version makes a new address, which gets past a copy cached as immutable; version 5 gives
  // "api/icon?s=192&v=5".
  std::string v = iconVersion > 0 ? "&v=" + std::to_string(iconVersion) : "";
  nlohmann::json icons = nlohmann::json::array();
  icons.push_back({{"sizes", "192x192"}, {"type", "image/png"}, {"src", "api/icon?s=192" + v}});
  icons.push_back({{"sizes", "512x512"}, {"type", "image/png"}, {"src", "api/icon?s=512" + v}});
  icons.push_back({{"sizes", "512x512"}, {"type", "image/png"}, {"purpose", "maskable"},
                   {"src", "api/icon?s=512" + v}});
  // Used as "id" too, so browsers treat the console and the listener page as two separate apps.
  std::string page = console ? "./console.html" : "./";
  return {
      {"name", console ? station + " · Console" : station},
      {"short_name", station},
      {"description", tagline},
      {"id", page},
      {"start_url", page},
      {"scope", "./"},
      {"display", "standalone"},
      {"background_color", "#f3eff7"},
      {"theme_color", "#6a2ee8"},
      {"icons", std::move(icons)},
  };
}

}  // namespace tvl
