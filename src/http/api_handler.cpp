#include "core/actions.h"
#include "core/json_text.h"
#include "http/routes.h"

namespace tvl::http {

Task<void> writeJSON(Response& res, int status, const nlohmann::json& v) {
  res.setStatus(status);
  res.setHeader("Content-Type", "application/json; charset=utf-8");
  res.setHeader("Cache-Control", "no-store");
  std::string text = encodeJSON(v) + "\n";
  co_await res.send(text);
}

Task<void> handleAPI(Server& s, Request& req, Response& res) {
  std::string name = req.path.substr(5);
  const auto& raw = routes().raw;
  if (auto it = raw.find(name); it != raw.end()) co_return co_await it->second(s, req, res);

  Params params;
  if (req.method == "POST") {
    std::size_t limit = name == "iconset" ? 3'000'000 : 100'000;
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
