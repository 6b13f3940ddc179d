#pragma once
#include "http/exchange.h"

namespace tvl {
struct Server;
}

namespace tvl::http {

// Writes index.html with the station's name, description and picture filled
// into its sharing tags. False when the page is missing from the tree.
Task<bool> serveListenerPage(Server& s, Request& req, Response& res);

// The page text with the tags filled in (pure, for tests).
std::string fillSharingTags(std::string page, const std::string& name, const std::string& tagline,
                            std::int64_t iconVersion, const std::string& pageUrl);

}  // namespace tvl::http
