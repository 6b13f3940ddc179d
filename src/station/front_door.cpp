#include "station/front_door.h"

#include "audience/events.h"
#include "core/error_line.h"
#include "core/server.h"
#include "http/own_origin.h"
#include "http/static_files.h"
#include "station/listener_page.h"

namespace tvl {
namespace {

// A request with a session token, or to an action that asks for it (setup,
// sign-in), is refused when a page of another site sent it: no page
// elsewhere can make the station act for its broadcaster, even where it
// could send the token. Requests that name no Origin (players, tools) pass.
bool fromForeignPage(const Site& site, const std::string& name, const http::Request& req) {
  if (http::originIsOwn(req)) return false;
  if (!req.header("X-TVL-Token").empty()) return true;
  auto it = site.actions.find(name);
  return it != site.actions.end() && it->second.meta.ownPagesOnly;
}

ApiErr errForeignPage() {
  return ApiErr(403, "This request came from another web site. Open the console at the station's own address.",
                "origin");
}

// The JSON form of an action's error.
nlohmann::json errorReply(const ApiErr& e) {
  return {{"ok", false}, {"error", e.msg}, {"code", e.ecode}, {"vars", e.vars}};
}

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

Task<void> pushStatusSoon(Server* s) {
  pushStatus(s->audience);
  co_return;
}

// The "/api/" handler: raw endpoints or the JSON envelope.
Task<void> handleAPI(const Site& site, http::Request& req, http::Response& res) {
  std::string name = req.path.substr(5);
  if (fromForeignPage(site, name, req)) {
    ApiErr e = errForeignPage();
    co_return co_await http::writeJSON(res, e.code, errorReply(e));
  }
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
    status = e.code;
    reply = errorReply(e);
  } catch (const std::exception& e) {
    // A fault of ours: the reason goes to the console window, not to the
    // page (it may name files or inner states).
    writeErrorLine("The request \"" + name + "\" failed: " + e.what() + ".");
    status = 500;
    reply = {{"ok", false}, {"error", "The server could not do that."}, {"code", "internal"}};
  }
  co_await http::writeJSON(res, status, reply);
}

}  // namespace

Task<Json> runAction(const Site& site, const std::string& name, const Params& p, http::Request& req) {
  auto it = site.actions.find(name);
  if (it == site.actions.end()) throw ApiErr(404, "Unknown request.", "unknown");
  ActionCtx ctx{site.srv, site.srv.mu, site.srv, p, req, req.header("X-TVL-Token")};
  Json out = co_await it->second.run(ctx);
  // The status push runs on its own; the reply does not wait for it.
  if (it->second.meta.pushStatusAfter) site.srv.tasks.once(site.srv.ex, "status push", pushStatusSoon(&site.srv));
  co_return out;
}

Task<void> serveRequest(const Site& site, http::Request& req, http::Response& res) {
  std::string clean = http::cleanPath(req.path);
  if (clean != req.path) co_return co_await http::redirectTo(req, res, clean);
  if (req.path == "/api") co_return co_await http::redirectTo(req, res, "/api/");
  if (req.path.starts_with("/api/")) co_return co_await handleAPI(site, req, res);
  if (auto it = site.routes.exact.find(req.path); it != site.routes.exact.end())
    co_return co_await it->second(req, res);
  for (const auto& [start, h] : site.routes.prefix)
    if (req.path.starts_with(start)) co_return co_await h(req, res);
  if (req.path == "/" || req.path == "/index.html") {
    if (co_await http::serveListenerPage(site.srv, req, res)) co_return;
  }
  co_await http::handleStatic(req, res);
}

}  // namespace tvl
