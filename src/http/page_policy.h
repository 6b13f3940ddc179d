#pragma once
#include <string_view>

#include "http/exchange.h"

namespace tvl::http {

// The framing and content rules every HTML page is sent with. Only the embed
// card may be framed by other sites (that is what it is for); every other
// page only by the station's own pages. The policy names no script or style
// sources: the pages' inline scripts, and the poster the console writes
// into a window of its own, would need their hashes kept in step.
void setPagePolicy(Response& res, std::string_view page);

// The Content-Security-Policy value for a page ("embed.html", "index.html", ...).
std::string_view pagePolicyFor(std::string_view page);

}  // namespace tvl::http
