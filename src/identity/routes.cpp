/*
 * Maps the icon and both manifest paths to handlers; both manifests share one handler.
 */
#include "http/routes.h"
#include "identity/handlers.h"

namespace tvl::http {

void registerIdentityRoutes(Routes& r) {
  r.raw["icon"] = handleIcon;
  r.exact["/manifest.webmanifest"] = handleManifest;
  r.exact["/console.webmanifest"] = handleManifest;
}

}  // namespace tvl::http
