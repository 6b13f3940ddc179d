// Where the station listens, as the reachability parts need it: the port is
// known only once it is bound, so they ask for it when they use it.
#pragma once
#include <string>

namespace tvl {

struct StationAddress {
  bool tls = false;
  int port = 0;
  std::string scheme() const { return tls ? "https" : "http"; }
};

}  // namespace tvl
