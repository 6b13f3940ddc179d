#include "relay/relay.h"

#include <set>

#include "core/server.h"

namespace tvl {

std::int64_t resetAudio(Server& s) {
  std::unique_lock lk(s.audio.audioMu);
  s.audio.ring.clear();
  return ++s.audio.genID;
}

std::int64_t currentGen(Server& s) {
  std::shared_lock lk(s.audio.audioMu);
  return s.audio.genID;
}

int activeListeners(Server& s) {
  std::shared_lock lk(s.audio.audioMu);
  std::set<std::string> ids;
  for (const auto& [q, sub] : s.audio.subs) ids.insert(sub.listenerId);
  return int(ids.size());
}

}  // namespace tvl
