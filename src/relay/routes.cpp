/*
 * Ties two exact paths and the raw API name "ingest" to relay handlers.
 */
#include "http/routes.h"
#include "relay/handlers.h"
#include "relay/relay_feed.h"

namespace tvl::http {

void registerRelayRoutes(Routes& r) {
  r.exact["/canli.mp3"] = handleStream;
  r.exact["/relay.mp3"] = handleRelayFeed;
  r.raw["ingest"] = handleIngest;
}

}  // namespace tvl::http
