// "/api/adjadd": the body is one MP3 file that becomes a track at the end
// of the library.
#pragma once
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "http/exchange.h"

namespace tvl {
struct Server;

// The display name from the "X-TVL-Name" header: a URL query component
// (a malformed escape gives the empty name), cleaned, at most 120 characters.
std::string adjNameFrom(const std::string& header);

// The title and artist that a track file's ID3 tags name, cleaned, each at
// most 120 characters.
struct AdjTags;
AdjTags adjTagsOf(std::string_view file);

// Stores an MP3 file as a track at the end of the library, in the station's
// format (converted when it is in another), and answers the library as
// "adjlist" does. Throws the upload's errors ("adj_type", "adj_full",
// "adj_write"). The file is moved out of data; both references must stay
// valid until the task ends (g++ 12 mishandles class parameters by value
// when a coroutine is called with a temporary).
Task<nlohmann::json> adjAddFile(Server& s, std::string& data, const std::string& name);

}  // namespace tvl

namespace tvl::http {

Task<void> handleAdjAdd(Server& s, Request& req, Response& res);

}  // namespace tvl::http
