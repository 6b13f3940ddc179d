/*
 * Sends each request down a fixed chain in which the first match answers: redirects, names under
 * "/api/", exact routes, the listener page, then static files. Under "/api/" a raw endpoint wins
 * over an action of the same name and writes its own reply. Other names go to runAction, and
 * handleAPI turns the result or the exception into one JSON reply.
 */
#include "station/front_door.h"

#include "audience/events.h"
#include "core/server.h"
#include "http/static_files.h"
#include "station/listener_page.h"

namespace tvl {
namespace {

// A bigger body only for a caller with a session, where the entry allows
// one; strangers and unknown names get the small limit.
std::size_t bodyLimit(const Site& site, const std::string& name, const http::Request& req) {
  auto it = site.actions.find(name);
  if (it == site.actions.end()) return kActionBodyLimit;
  const ActionMeta& m = it->second.meta;
  // The session is looked up only where it can raise the limit, so other requests don't take mu
  // here. The lock ends with the return, before the caller waits for the body.
  if (m.signedBodyLimit <= m.bodyLimit) return m.bodyLimit;
  std::lock_guard lk(site.srv.mu);
  return site.srv.authedLocked(req.header("X-TVL-Token")) ? m.signedBodyLimit : m.bodyLimit;
}

// Takes a pointer to the Server and nothing of the request, because the detached task may outlive
// the request.
Task<void> pushStatusSoon(Server* s) {
  pushStatus(*s);
  co_return;
}

// The "/api/" handler: raw endpoints or the JSON envelope.
Task<void> handleAPI(const Site& site, http::Request& req, http::Response& res) {
  std::string name = req.path.substr(5);
  if (auto it = site.routes.raw.find(name); it != site.routes.raw.end()) co_return co_await it->second(req, res);

  Params params;
  if (req.method == "POST") {
    http::Body body = co_await req.readBody(bodyLimit(site, name, req));
    if (body.whole) params = parseParams(body.data);
  }
  int status = 200;
  nlohmann::json reply;
  try {
    reply = co_await runAction(site, name, params, req);
  } catch (const ApiErr& e) {
    // A catch handler can't contain co_await, so both only fill status and reply, and the write
    // follows the try block.
    status = e.code;
    reply = {{"ok", false}, {"error", e.msg}, {"code", e.ecode}, {"vars", e.vars}};
  } catch (const std::exception& e) {
    status = 500;
    reply = {{"ok", false}, {"error", e.what()}};
  }
  co_await http::writeJSON(res, status, reply);
}

}  // namespace

Task<Json> runAction(const Site& site, const std::string& name, const Params& p, http::Request& req) {
  auto it = site.actions.find(name);
  if (it == site.actions.end()) throw ApiErr(404, "Unknown request.", "unknown");
  ActionCtx ctx{site.srv, p, req, req.header("X-TVL-Token")};
  // An action that throws leaves here, so its status push is skipped.
  Json out = co_await it->second.run(ctx);
  // The status push runs on its own; the reply does not wait for it.
  if (it->second.meta.pushStatusAfter) spawnDetached(site.srv.ex, pushStatusSoon(&site.srv));
  co_return out;
}

Task<void> serveRequest(const Site& site, http::Request& req, http::Response& res) {
  std::string clean = http::cleanPath(req.path);
  if (clean != req.path) co_return co_await http::redirectTo(req, res, clean);
  if (req.path == "/api") co_return co_await http::redirectTo(req, res, "/api/");
  if (req.path.starts_with("/api/")) co_return co_await handleAPI(site, req, res);
  if (auto it = site.routes.exact.find(req.path); it != site.routes.exact.end())
    co_return co_await it->second(req, res);
  if (req.path == "/" || req.path == "/index.html") {
    // False means nothing was sent, so the static handler must still answer.
    if (co_await http::serveListenerPage(site.srv, req, res)) co_return;
  }
  co_await http::handleStatic(req, res);
}

}  // namespace tvl
