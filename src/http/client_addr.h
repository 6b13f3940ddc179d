#pragma once
#include <string>

#include "http/exchange.h"

namespace tvl::http {

// The address that an attempt counts against in per-address limits: the
// peer's host; for a request that the quick tunnel's client passes on (from
// loopback, with "Cf-Connecting-Ip") the address that header names. IPv6
// addresses count by their /64 network, which one subscriber usually holds
// whole; IPv4-mapped ones as IPv4.
std::string clientAddr(const Request& r);

}  // namespace tvl::http
