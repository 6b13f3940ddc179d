#include "reach/duckdns.h"

#include "core/server.h"

namespace tvl {

void duckInfo(Server& s, nlohmann::json& st) {
  std::string domain = s.cfg ? s.cfg->DuckDomain : "";
  bool set = s.cfg && !s.cfg->DuckDomain.empty() && !s.cfg->DuckToken.empty();
  std::lock_guard lk(s.duck.mu);
  st["duckDomain"] = domain;
  st["duckSet"] = set;
  st["duckStatus"] = s.duck.status;
  st["duckAt"] = s.duck.at == SysTime{} ? 0 : unixSeconds(s.duck.at);
  st["duckUrl"] = "";
}

bool duckSettings(Server&, const Params&) { return false; }
void duckWake(Server&) {}
void duckStart(Server&) {}

}  // namespace tvl
