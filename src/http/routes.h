// A route table (exact paths, and the names below "/api/" answered by raw
// endpoints rather than the JSON envelope) and the helpers every front door
// needs: path cleaning, safe redirects and JSON replies.
#pragma once
#include <map>
#include <string>

#include <nlohmann/json.hpp>

#include "http/exchange.h"

namespace tvl::http {

struct Routes {
  std::map<std::string, Handler> exact;  // "/canli.mp3", "/canli.cam", manifests
  std::map<std::string, Handler> raw;    // below "/api/": "events", "ingest", ...
  std::map<std::string, Handler> prefix;  // "/rec/": every path below it
};

// Cleans a path as a URL path: one leading slash, no "." or ".." segments,
// no repeated slashes; a trailing slash is kept.
std::string cleanPath(const std::string& p);

// A permanent redirect to a path of this site. The path (decoded, as the
// router sees it) is percent-encoded again and the query keeps only bytes
// that may stand in a URL, so Location never carries control characters
// and never names another host ("//host" or "/\host").
Task<void> redirectTo(Request& req, Response& res, const std::string& path);
// The Location text that redirectTo sends.
std::string redirectLocation(const std::string& path, const std::string& query);

// writeJSON: sorted members, "<" ">" "&" escaped, a trailing line feed.
Task<void> writeJSON(Response& res, int status, const nlohmann::json& v);

}  // namespace tvl::http
