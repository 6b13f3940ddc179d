// AutoDJ's parent: what it asks of the station, answered from the record.
#pragma once
#include "autodj/autodj.h"

namespace tvl {
struct Server;

class AutoDjParentOfStation final : public AutoDjParent {
 public:
  explicit AutoDjParentOfStation(Server& s) : s_(s) {}
  void statusChanged() override;
  void restartPages() override;
  bool signedIn(const std::string& token) override;

 private:
  Server& s_;
};

}  // namespace tvl
