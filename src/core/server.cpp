#include "core/server.h"

#include "core/ids.h"

namespace tvl {
namespace {
const SystemClock systemClock;
}

Server::Server(Executor e, ServerOptions o)
    : ex(e),
      clock(o.clock ? *o.clock : systemClock),
      timing(o.timing),
      dataDir(std::move(o.dataDir)),
      lanAddrs(std::move(o.lanAddrs)),
      port(o.port),
      tls(o.tls),
      session(rid(6)) {}

void Server::loadConfig() {
  if (auto c = loadConfigFile(cfgPath())) cfg = std::make_unique<Config>(std::move(*c));
}

void Server::saveConfig() {
  if (cfg) saveConfigFile(cfgPath(), *cfg);
}

std::string Server::issueTokenLocked() {
  std::string t = rid(18);
  tokens[t] = clock.now() + std::chrono::hours(720);
  return t;
}

}  // namespace tvl
