// The route table: exact paths, the "/api/" prefix with its raw endpoints,
// and the static tree for everything else.
#pragma once
#include <functional>
#include <map>
#include <string>

#include <nlohmann/json.hpp>

#include "http/exchange.h"

namespace tvl {
struct Server;
}

namespace tvl::http {

using RawHandler = std::function<Task<void>(Server&, Request&, Response&)>;

struct Routes {
  std::map<std::string, RawHandler> exact;  // "/canli.mp3", "/canli.cam", manifests
  std::map<std::string, RawHandler> raw;    // below "/api/": "events", "ingest", ...
};

// The table with every route built so far; each subsystem adds its own.
const Routes& routes();
void registerRelayRoutes(Routes& r);
void registerAutoDjRoutes(Routes& r);
void registerAudienceRoutes(Routes& r);
void registerCameraRoutes(Routes& r);
void registerIdentityRoutes(Routes& r);

// The whole front door: redirects, then the route table.
Task<void> serveRequest(Server& s, Request& req, Response& res);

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

// The "/api/" handler: raw endpoints or the JSON envelope.
Task<void> handleAPI(Server& s, Request& req, Response& res);

}  // namespace tvl::http
