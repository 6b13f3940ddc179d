#include "http/routes.h"
#include "relay/handlers.h"

namespace tvl::http {

void registerRelayRoutes(Routes& r) {
  r.exact["/canli.mp3"] = handleStream;
  r.raw["ingest"] = handleIngest;
}

}  // namespace tvl::http
