// The station's icon and install manifests as an owner of their own: the
// icon files in the data folder, the "/api/icon" and manifest endpoints and
// the "iconset" action. The names and the icon's version come from the
// station's settings, which it asks for.
#pragma once
#include <cstdint>
#include <functional>
#include <string>

#include <nlohmann/json.hpp>

#include "core/actions.h"
#include "core/clock.h"
#include "core/config.h"
#include "http/exchange.h"

namespace tvl {

// What the manifests show of the station.
struct StationNames {
  std::string station = "Tavrilo";
  std::string tagline;
  std::int64_t iconVersion = 0;  // when the icon was last uploaded; 0 for the built-in one
};

// What the icon asks of the station.
struct IdentityParent {
  virtual ~IdentityParent() = default;
  // The station's names and icon version, copied (defaults before set-up).
  // Takes the main lock.
  virtual StationNames names() = 0;
  // Holds the main lock for the whole change, so two uploads never
  // interleave: the session of token must be open (else "session") and the
  // station set up (else "not_setup"); apply changes the settings (it may
  // write files and throw), which are then written ("data_write" when that
  // fails). Answers the status record as it is then.
  virtual nlohmann::json changeSettings(const std::string& token, const std::function<void(Config&)>& apply) = 0;
  // Tells every open page the new status, as a task of its own. Called with
  // no lock held.
  virtual void statusChanged() = 0;
};

class StationIcon {
 public:
  StationIcon(std::string dataDir, const Clock& clock, IdentityParent& parent);
  StationIcon(const StationIcon&) = delete;
  StationIcon& operator=(const StationIcon&) = delete;

  // "/api/icon?s=512|192&v=...": the stored icon, else the built-in one.
  Task<void> serveIcon(http::Request& req, http::Response& res);
  // "/manifest.webmanifest" and "/console.webmanifest".
  Task<void> serveManifest(http::Request& req, http::Response& res);
  // "iconset": the broadcaster's own icon, or back to the built-in one.
  Task<Json> iconset(ActionCtx& c);

 private:
  const std::string dataDir_;
  const Clock& clock_;
  IdentityParent& parent_;
};

}  // namespace tvl
