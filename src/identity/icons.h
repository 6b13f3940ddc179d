// The station icon: stored files in the data folder, the built-in picture
// when a file is missing, and the two install manifests that name it.
#pragma once
#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

namespace tvl {

// "icon-<size>.png" in the data folder.
std::string iconPath(const std::string& dataDir, int size);

// Replaces both stored icons, each through a temporary file and a rename so
// a reader sees the old file or the new one whole. False when a write
// failed (a 512 file already written then stays).
bool iconStore(const std::string& dataDir, const std::string& png512, const std::string& png192);
// Removes both stored icons; a missing file is no failure.
void iconRemove(const std::string& dataDir);

// An install manifest: the listener page's, or the console's. Icon
// addresses carry "&v=" and the version when it is above 0.
nlohmann::json manifestFor(bool console, const std::string& station, const std::string& tagline,
                           std::int64_t iconVersion);

}  // namespace tvl
