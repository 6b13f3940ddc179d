// "/api/adjadd": the body is one MP3 file that becomes a track at the end
// of the library.
#pragma once
#include <string>

#include "http/exchange.h"

namespace tvl {
struct Server;

// The display name from the "X-TVL-Name" header: a URL query component
// (a malformed escape gives the empty name), cleaned, at most 120 characters.
std::string adjNameFrom(const std::string& header);

}  // namespace tvl

namespace tvl::http {

Task<void> handleAdjAdd(Server& s, Request& req, Response& res);

}  // namespace tvl::http
