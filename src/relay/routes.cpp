#include "http/routes.h"

namespace tvl::http {

// The listener stream and the upload endpoint arrive with the relay.
void registerRelayRoutes(Routes&) {}

}  // namespace tvl::http
