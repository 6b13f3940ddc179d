/*
 * Stores and deletes the station's two icon files and builds the manifest JSON whose icon entries
 * carry the address and version. Storing and removing both take their file names from iconPath, so
 * they act on the same pair.
 */
#include "identity/icons.h"

#include <unistd.h>

#include "core/files.h"

namespace tvl {

std::string iconPath(const std::string& dataDir, int size) {
  return dataDir + "/icon-" + std::to_string(size) + ".png";
}

bool iconStore(const std::string& dataDir, const std::string& png512, const std::string& png192) {
  // The && stops at the first failure: if the 512 write fails, the 192 file is left untouched.
  return replaceFileAtomically(iconPath(dataDir, 512), png512, 0644) &&
         replaceFileAtomically(iconPath(dataDir, 192), png192, 0644);
}

void iconRemove(const std::string& dataDir) {
  ::unlink(iconPath(dataDir, 512).c_str());
  ::unlink(iconPath(dataDir, 192).c_str());
}

nlohmann::json manifestFor(bool console, const std::string& station, const std::string& tagline,
                           std::int64_t iconVersion) {
  // Version 7 gives "api/icon?s=192&v=7"; a new version changes the address, so a cached older
  // icon is not reused.
  std::string v = iconVersion > 0 ? "&v=" + std::to_string(iconVersion) : "";
  nlohmann::json icons = nlohmann::json::array();
  icons.push_back({{"sizes", "192x192"}, {"type", "image/png"}, {"src", "api/icon?s=192" + v}});
  icons.push_back({{"sizes", "512x512"}, {"type", "image/png"}, {"src", "api/icon?s=512" + v}});
  icons.push_back({{"sizes", "512x512"}, {"type", "image/png"}, {"purpose", "maskable"},
                   {"src", "api/icon?s=512" + v}});
  // Also serves as the manifest's id, which keeps the console and the listener page separate
  // installable apps.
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
