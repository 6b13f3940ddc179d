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

void ingest(Server& s, Bytes chunk) {
  AudioState& a = s.audio;
  std::unique_lock lk(a.audioMu);
  a.ring.push_back(chunk);
  while (a.ring.size() > kRingChunks) a.ring.pop_front();
  a.lastIn = s.clock.now();
  // One pass of non-blocking puts: a slow reader costs the others nothing.
  for (auto it = a.subs.begin(); it != a.subs.end();) {
    if (it->second.queue->tryPut(chunk)) {
      ++it;
      continue;
    }
    it->second.queue->close();
    it = a.subs.erase(it);
  }
}

AudioSubscription subscribeAudio(Server& s, const std::string& listenerId) {
  AudioSubscription sub;
  sub.queue = std::make_shared<ByteQueue>(kSubQueueChunks);
  std::unique_lock lk(s.audio.audioMu);
  sub.replay.assign(s.audio.ring.begin(), s.audio.ring.end());
  s.audio.subs[sub.queue.get()] = AudioSub{sub.queue, listenerId};
  return sub;
}

void unsubscribeAudio(Server& s, ByteQueue* q) {
  std::unique_lock lk(s.audio.audioMu);
  auto it = s.audio.subs.find(q);
  if (it == s.audio.subs.end()) return;  // the relay cut it off and closed it
  it->second.queue->close();
  s.audio.subs.erase(it);
}

}  // namespace tvl
