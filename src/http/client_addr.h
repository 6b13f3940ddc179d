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

// The text an address counts under: canonical, IPv6 cut to its /64,
// IPv4-mapped as IPv4; other text as it is (at most 64 bytes of it).
std::string addressKey(const std::string& host);

}  // namespace tvl::http
