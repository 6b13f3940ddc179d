#include "relay/relay.h"

#include "core/server.h"

namespace tvl {
namespace {
// subs and streamsById change together, under the audio lock.
void dropSubLocked(AudioState& a, std::map<ByteQueue*, AudioSub>::iterator it) {
  auto n = a.streamsById.find(it->second.listenerId);
  if (n != a.streamsById.end() && --n->second <= 0) a.streamsById.erase(n);
  it->second.queue->close();
  a.subs.erase(it);
}
}  // namespace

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
  // Counted as streams open and close, so admitting a listener or building
  // the status costs the same with five listeners or five thousand.
  std::shared_lock lk(s.audio.audioMu);
  return int(s.audio.streamsById.size());
}

void ingest(Server& s, Bytes chunk) {
  AudioState& a = s.audio;
  std::unique_lock lk(a.audioMu);
  a.ring.push_back(chunk);
  while (a.ring.size() > kRingChunks) a.ring.pop_front();
  a.lastIn = s.clock.now();
  // One pass of non-blocking puts: a slow reader costs the others nothing.
  for (auto it = a.subs.begin(); it != a.subs.end();) {
    auto next = std::next(it);
    if (!it->second.queue->tryPut(chunk)) dropSubLocked(a, it);
    it = next;
  }
}

AudioSubscription subscribeAudio(Server& s, const std::string& listenerId) {
  AudioSubscription sub;
  sub.queue = std::make_shared<ByteQueue>(kSubQueueChunks);
  std::unique_lock lk(s.audio.audioMu);
  sub.replay.assign(s.audio.ring.begin(), s.audio.ring.end());
  s.audio.subs[sub.queue.get()] = AudioSub{sub.queue, listenerId};
  ++s.audio.streamsById[listenerId];
  return sub;
}

void unsubscribeAudio(Server& s, ByteQueue* q) {
  std::unique_lock lk(s.audio.audioMu);
  auto it = s.audio.subs.find(q);
  if (it == s.audio.subs.end()) return;  // the relay cut it off and closed it
  dropSubLocked(s.audio, it);
}

}  // namespace tvl
