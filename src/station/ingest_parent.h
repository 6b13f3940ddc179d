// The ingest's parent over the station record: its two hooks.
#pragma once
#include "relay/ingest.h"

namespace tvl {
struct Server;

class StationIngestParent final : public IngestParent {
 public:
  explicit StationIngestParent(Server& s) : s_(s) {}
  void restartPages() override;
  void wakePlayout() override;

 private:
  Server& s_;
};

}  // namespace tvl
