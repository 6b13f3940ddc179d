// "/api/adjadd": the body is one MP3 file that becomes a track at the end
// of the library.
#pragma once
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "autodj/adj_inside.h"
#include "core/async.h"

namespace tvl {

// The display name from the "X-TVL-Name" header: a URL query component
// (a malformed escape gives the empty name), cleaned, at most 120 characters.
std::string adjNameFrom(const std::string& header);

// The title and artist that a track file's ID3 tags name, cleaned, each at
// most 120 characters.
struct AdjTags;
AdjTags adjTagsOf(std::string_view file);

// AutoDj::addFile's work (see there).
Task<nlohmann::json> adjAddFile(AdjInside& s, std::string& data, const std::string& name);

}  // namespace tvl
