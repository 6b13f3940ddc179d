// The station as the audience's parent: the settings, the status record
// and the broadcaster's sessions, straight from the station record.
#pragma once
#include "audience/audience.h"

namespace tvl {
struct Server;

class StationAudienceParent final : public AudienceParent {
 public:
  explicit StationAudienceParent(Server& s) : s_(s) {}
  Config* settingsLocked() override;
  void commitSettingsLocked() override;
  nlohmann::json statusLocked() override;
  bool authedLocked(const std::string& token) const override;

 private:
  Server& s_;
};

}  // namespace tvl
