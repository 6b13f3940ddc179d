// The public address that the tunnel client announces on its standard error.
#pragma once
#include <string>

namespace tvl {

// The quick-tunnel service's domain.
inline constexpr const char* kTunnelDomain = "trycloudflare.com";

// The first public tunnel address in a log line ("https://" and a name
// under the service's domain), or "". The service's own API host, which
// the client also logs, is not an address.
std::string tunnelAddress(const std::string& line);

}  // namespace tvl
