/*
 * Passes the ingest's requests to the station's hooks, skipping one left unset.
 */
#include "station/ingest_parent.h"

#include "core/server.h"

namespace tvl {

void StationIngestParent::restartPages() {
  if (s_.restartPages) s_.restartPages(s_);
}

void StationIngestParent::wakePlayout() {
  if (s_.wakePlayout) s_.wakePlayout(s_);
}

}  // namespace tvl
