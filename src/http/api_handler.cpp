#include "core/actions.h"
#include "core/json_text.h"
#include "core/server.h"
#include "http/routes.h"

namespace tvl::http {

Task<void> writeJSON(Response& res, int status, const nlohmann::json& v) {
  res.setStatus(status);
  res.setHeader("Content-Type", "application/json; charset=utf-8");
  res.setHeader("Cache-Control", "no-store");
  std::string text = encodeJSON(v) + "\n";
  co_await res.send(text);
}

namespace {

// A bigger body only for a caller with a session, where the entry allows
// one; strangers and unknown names get the small limit, so nobody makes the
// station read megabytes only to refuse them for want of a session.
std::size_t bodyLimit(Server& s, const std::string& name, const Request& req) {
  const ActionEntry* entry = findAction(name);
  if (!entry) return kActionBodyLimit;
  const ActionMeta& m = entry->meta;
  if (m.signedBodyLimit <= m.bodyLimit) return m.bodyLimit;
  std::lock_guard lk(s.mu);
  return s.authedLocked(req.header("X-TVL-Token")) ? m.signedBodyLimit : m.bodyLimit;
}

}  // namespace

Task<void> handleAPI(Server& s, Request& req, Response& res) {
  std::string name = req.path.substr(5);
  const auto& raw = routes().raw;
  if (auto it = raw.find(name); it != raw.end()) co_return co_await it->second(s, req, res);

  Params params;
  if (req.method == "POST") {
    std::size_t limit = bodyLimit(s, name, req);
    Body body = co_await req.readBody(limit);
    if (body.whole) params = parseParams(body.data);
  }
  int status = 200;
  nlohmann::json reply;
  try {
    reply = co_await api(s, name, params, req);
  } catch (const ApiErr& e) {
    status = e.code;
    reply = {{"ok", false}, {"error", e.msg}, {"code", e.ecode}, {"vars", e.vars}};
  } catch (const std::exception& e) {
    status = 500;
    reply = {{"ok", false}, {"error", e.what()}};
  }
  co_await writeJSON(res, status, reply);
}

}  // namespace tvl::http
