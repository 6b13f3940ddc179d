/*
 * Passes calls to the station record without locking; callers hold mu.
 */
#include "station/audience_parent.h"

#include "core/server.h"
#include "core/status.h"

namespace tvl {

// Null before setup.
Config* StationAudienceParent::settingsLocked() { return s_.cfg.get(); }
void StationAudienceParent::commitSettingsLocked() { s_.commitConfigLocked(); }
// Unqualified, the name would find this member instead.
nlohmann::json StationAudienceParent::statusLocked() { return tvl::statusLocked(s_); }
bool StationAudienceParent::authedLocked(const std::string& token) const { return s_.authedLocked(token); }

}  // namespace tvl
