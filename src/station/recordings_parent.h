// The recordings' parent: what they ask of the station, answered from the
// record.
#pragma once
#include "recording/recording.h"

namespace tvl {
struct Server;

class RecordingsParentOfStation final : public RecordingsParent {
 public:
  explicit RecordingsParentOfStation(Server& s) : s_(s) {}
  RecStationFacts facts() override;
  bool signedIn(const std::string& token) override;
  std::string localAddress() override;

 private:
  Server& s_;
};

}  // namespace tvl
