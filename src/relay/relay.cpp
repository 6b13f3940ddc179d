#include "relay/relay.h"

#include "core/server.h"
#include "relay/audio_state.h"

namespace tvl {
namespace {
// subs, subIndex and streamsById change together, under the audio lock.
// The last entry takes the place of the one that goes.
// A subscription without a listener id (a relay feed) is not counted.
void countLeaveLocked(AudioState& a, const std::string& id) {
  auto n = id.empty() ? a.streamsById.end() : a.streamsById.find(id);
  if (n != a.streamsById.end() && --n->second <= 0) a.streamsById.erase(n);
}

void dropSubLocked(AudioState& a, std::size_t i) {
  AudioSub& sub = a.subs[i];
  countLeaveLocked(a, sub.listenerId);
  sub.queue->close();
  sub.cut->fire();
  a.subIndex.erase(sub.queue.get());
  if (i + 1 != a.subs.size()) {
    sub = std::move(a.subs.back());
    a.subIndex[sub.queue.get()] = i;
  }
  a.subs.pop_back();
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
  ++a.lastSeq;
  // One hand-over per I/O thread, whatever the number of its listeners.
  for (ChunkSink* sink : a.sinks) sink->takeChunk(a.lastSeq, chunk);
  // One pass of non-blocking puts: a slow reader costs the others nothing.
  for (std::size_t i = 0; i < a.subs.size();) {
    if (a.subs[i].queue->tryPut(chunk)) ++i;
    else dropSubLocked(a, i);  // another entry moves into place i
  }
}

AudioSubscription subscribeAudio(Server& s, const std::string& listenerId) {
  AudioSubscription sub;
  sub.queue = std::make_shared<ByteQueue>(kSubQueueChunks);
  sub.cut = std::make_shared<Signal>();
  std::unique_lock lk(s.audio.audioMu);
  sub.replay.assign(s.audio.ring.begin(), s.audio.ring.end());
  s.audio.subIndex[sub.queue.get()] = s.audio.subs.size();
  s.audio.subs.push_back(AudioSub{sub.queue, listenerId, sub.cut});
  if (!listenerId.empty()) ++s.audio.streamsById[listenerId];
  return sub;
}

void unsubscribeAudio(Server& s, ByteQueue* q) {
  std::unique_lock lk(s.audio.audioMu);
  auto it = s.audio.subIndex.find(q);
  if (it == s.audio.subIndex.end()) return;  // the relay cut it off and closed it
  dropSubLocked(s.audio, it->second);
}

void attachSink(Server& s, ChunkSink* sink) {
  AudioState& a = s.audio;
  std::unique_lock lk(a.audioMu);
  std::uint64_t seq = a.lastSeq - a.ring.size();
  for (const Bytes& c : a.ring) sink->takeChunk(++seq, c);
  a.sinks.push_back(sink);
}

void detachSink(Server& s, ChunkSink* sink) {
  AudioState& a = s.audio;
  std::unique_lock lk(a.audioMu);
  std::erase(a.sinks, sink);
}

std::uint64_t joinAudio(Server& s, const std::string& listenerId) {
  AudioState& a = s.audio;
  std::unique_lock lk(a.audioMu);
  ++a.streamsById[listenerId];
  return a.lastSeq - a.ring.size() + 1;
}

void leaveAudio(Server& s, const std::string& listenerId) {
  std::unique_lock lk(s.audio.audioMu);
  countLeaveLocked(s.audio, listenerId);
}

}  // namespace tvl
