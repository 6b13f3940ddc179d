#include "autodj/autodj.h"

#include "core/server.h"

namespace tvl {

void adjInit(Server&) {}

nlohmann::json adjNow(Server& s) {
  std::lock_guard lk(s.adj.mu);
  return nullptr;
}

}  // namespace tvl
