/*
 * Loads and commits the station's settings and keeps its session tokens. The map holds only
 * digests as keys, so issuing, checking and dropping a token all go through tokenKey.
 */
#include "core/server.h"

#include "core/api_error.h"
#include "core/ids.h"
#include "core/status.h"

namespace tvl {
nlohmann::json statusLocked(Server& s) { return s.statusSource ? s.statusSource(s) : nlohmann::json::object(); }

void Server::loadConfig() {
  if (auto c = loadConfigFile(cfgPath())) cfg = std::make_unique<Config>(std::move(*c));
}

void Server::commitConfigLocked() {
  if (!cfg || saveConfigFile(cfgPath(), *cfg)) return;
  // If the file cannot be read back either, the changed settings stay in memory, and the action
  // still fails.
  if (auto disk = loadConfigFile(cfgPath())) *cfg = std::move(*disk);
  throw errDataWrite();
}

std::string Server::tokenKey(const std::string& token) { return sha256(token); }

// The returned text is the only plain copy of the token; the map cannot give it back.
std::string Server::issueTokenLocked() {
  std::string t = rid(18);
  tokens[tokenKey(t)] = clock.now() + timing.sessionLife;
  return t;
}

bool Server::authedLocked(const std::string& token) const {
  return !token.empty() && tokens.count(tokenKey(token));
}

void Server::dropTokenLocked(const std::string& token) { tokens.erase(tokenKey(token)); }

void Server::dropOtherTokensLocked(const std::string& keep) {
  std::string mine = tokenKey(keep);
  // An empty or unknown keep matches no key, so every session ends.
  std::erase_if(tokens, [&](const auto& kv) { return kv.first != mine; });
}

}  // namespace tvl
