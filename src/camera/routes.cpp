/*
 * Registers the viewer stream by full path, the upload by bare name.
 */
#include "camera/handlers.h"
#include "http/routes.h"

namespace tvl::http {

void registerCameraRoutes(Routes& r) {
  r.exact["/canli.cam"] = handleCamStream;
  r.raw["camframe"] = handleCamFrame;
}

}  // namespace tvl::http
