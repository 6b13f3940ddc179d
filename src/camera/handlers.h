// The camera relay's action and HTTP endpoints, bound to the camera.
#pragma once
#include "core/actions.h"
#include "http/exchange.h"

namespace tvl {
class Camera;

void registerCameraActions(ActionTable& t, Camera& cam);  // "cam"
}

namespace tvl::http {

// "/api/camframe": the console's encoded pictures, one or more records.
Task<void> handleCamFrame(Camera& cam, Request& req, Response& res);
// "/canli.cam": the endless record stream of one admitted viewer.
Task<void> handleCamStream(Camera& cam, Request& req, Response& res);

}  // namespace tvl::http
