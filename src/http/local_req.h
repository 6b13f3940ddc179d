#pragma once
#include "http/exchange.h"

namespace tvl::http {

// True when the request comes from this computer and not through the quick
// tunnel (whose client also connects from here but sets Cf-* headers).
bool isLocalReq(const Request& r);

// Splits "host:port" or "[v6]:port"; false when it is not of that form.
bool splitHostPort(const std::string& hp, std::string& host, std::string& port);

}  // namespace tvl::http
