// JSON encoding for replies: members in ascending byte order (nlohmann's
// object is a sorted map), "<", ">" and "&" escaped, invalid UTF-8 replaced.
#pragma once
#include <nlohmann/json.hpp>
#include <string>

namespace tvl {

// The reply text without the trailing line feed.
std::string encodeJSON(const nlohmann::json& v);

}  // namespace tvl
