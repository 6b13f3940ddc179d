/*
 * Picks who answers a request. serveRequest first redirects a path that is not clean, then tries
 * the API prefix, then an exact match in the route table, and leaves the rest to the static files.
 */
#include <vector>

#include "http/routes.h"
#include "http/static_files.h"

namespace tvl::http {

// Built on the first call, which is thread-safe for a local static; later calls share the same
// table.
const Routes& routes() {
  static const Routes table = [] {
    Routes r;
    registerRelayRoutes(r);
    registerAutoDjRoutes(r);
    registerAudienceRoutes(r);
    registerCameraRoutes(r);
    registerIdentityRoutes(r);
    return r;
  }();
  return table;
}

// "/a/./b//../c/" keeps a, skips ".", keeps b, skips the empty segment, drops b at "..", keeps c
// and gives "/a/c/". A ".." at the root has nothing to drop and is ignored.
std::string cleanPath(const std::string& p) {
  if (p.empty()) return "/";
  std::string in = p[0] == '/' ? p : "/" + p;
  std::vector<std::string> parts;
  std::size_t i = 1;
  while (i <= in.size()) {
    std::size_t j = in.find('/', i);
    if (j == std::string::npos) j = in.size();
    std::string seg = in.substr(i, j - i);
    if (seg == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!seg.empty() && seg != ".") {
      parts.push_back(seg);
    }
    i = j + 1;
  }
  std::string out;
  for (auto& s : parts) out += "/" + s;
  if (out.empty()) return "/";
  if (in.size() > 1 && in.back() == '/') out += "/";
  return out;
}

namespace {
Task<void> redirect(Request& req, Response& res, const std::string& to) {
  res.setStatus(301);
  res.setHeader("Location", to + (req.query.empty() ? "" : "?" + req.query));
  res.setHeader("Content-Type", "text/html; charset=utf-8");
  std::string body;
  if (req.method == "GET") body = "<a href=\"" + to + "\">Moved Permanently</a>.\n\n";
  co_await res.send(body);
}
}  // namespace

Task<void> serveRequest(Server& s, Request& req, Response& res) {
  std::string clean = cleanPath(req.path);
  // From here on the path equals its clean form, so the plain comparisons below are enough.
  if (clean != req.path) co_return co_await redirect(req, res, clean);
  if (req.path == "/api") co_return co_await redirect(req, res, "/api/");
  if (req.path.starts_with("/api/")) co_return co_await handleAPI(s, req, res);
  const auto& r = routes();
  if (auto it = r.exact.find(req.path); it != r.exact.end()) co_return co_await it->second(s, req, res);
  co_await handleStatic(s, req, res);
}

}  // namespace tvl::http
