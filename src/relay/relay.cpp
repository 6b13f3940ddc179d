#include "relay/relay.h"

#include <algorithm>

#include "core/server.h"
#include "http/icy.h"
#include "relay/audio_state.h"
#include "relay/mp3scan.h"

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

// The format of the first frame of a chunk (producers send whole frames,
// so it is at the start; a little searching covers a stray byte). Sync bits
// turn up inside audio data too (2 of 50 pieces of a plain LAME file cut
// every 3840 bytes began with one), so a header counts only when the next
// frame's header of the same format follows it, or when its frame is the
// chunk's first and runs to its end.
mp3HeadInfo chunkFormat(const std::string& b) {
  std::string_view v(b);
  std::size_t end = std::min<std::size_t>(v.size(), 4096);
  for (std::size_t i = 0; i + 4 <= end; ++i) {
    if (static_cast<unsigned char>(v[i]) != 0xFF) continue;
    mp3HeadInfo h = mp3Head(v.substr(i));
    if (!h.ok) continue;
    std::size_t next = i + std::size_t(h.size);
    if (next + 4 > v.size()) {
      if (i == 0) return h;
      continue;
    }
    mp3HeadInfo n = mp3Head(v.substr(next));
    if (n.ok && n.sr == h.sr && n.ch == h.ch) return h;
  }
  return {};
}

void forgetFormatLocked(AudioState& a) {
  a.lastSource = -1;
  a.lastSr = a.lastCh = a.lastKbps = 0;
}

void ingestLocked(Server& s, const Bytes& chunk) {
  AudioState& a = s.audio;
  a.ring.push_back(chunk);
  while (a.ring.size() > kRingChunks) a.ring.pop_front();
  a.lastIn = s.clock.now();
  ++a.lastSeq;
  // One hand-over per I/O thread, whatever the number of its listeners.
  for (ChunkSink* sink : a.sinks) sink->takeChunk(a.lastSeq, chunk, a.airTitleBlock);
  if (a.tap && chunk && !chunk->empty()) a.tap->onAir(chunk, int(a.streamsById.size()));
  // One pass of non-blocking puts: a slow reader costs the others nothing.
  for (std::size_t i = 0; i < a.subs.size();) {
    if (a.subs[i].queue->tryPut(chunk)) ++i;
    else dropSubLocked(a, i);  // another entry moves into place i
  }
}
}  // namespace

std::int64_t resetAudio(Server& s) {
  std::unique_lock lk(s.audio.audioMu);
  s.audio.ring.clear();
  forgetFormatLocked(s.audio);
  return ++s.audio.genID;
}

void clearRing(Server& s) {
  std::unique_lock lk(s.audio.audioMu);
  s.audio.ring.clear();
  forgetFormatLocked(s.audio);
}

SysTime consoleAudioAt(Server& s) {
  std::shared_lock lk(s.audio.audioMu);
  if (s.audio.consoleHeld) return SysTime{};
  return std::max(s.audio.consoleIn, s.audio.airSince);
}

void noteConsoleStart(Server& s) {
  std::unique_lock lk(s.audio.audioMu);
  s.audio.airSince = s.clock.now();
  s.audio.consoleHeld = false;
}

void noteConsoleHold(Server& s) {
  std::unique_lock lk(s.audio.audioMu);
  s.audio.consoleHeld = true;
}

bool ingestFrom(Server& s, Bytes chunk, AudioSource src) {
  mp3HeadInfo f = chunk ? chunkFormat(*chunk) : mp3HeadInfo{};
  AudioState& a = s.audio;
  std::unique_lock lk(a.audioMu);
  bool switched = false;
  if (f.ok) {
    switched = a.lastSr != 0 && a.lastSource != int(src) && (f.sr != a.lastSr || f.ch != a.lastCh);
    if (switched) a.ring.clear();
    a.lastSource = int(src);
    a.lastSr = f.sr;
    a.lastCh = f.ch;
    a.lastKbps = f.kbps;
  }
  if (src == AudioSource::console) {
    a.consoleIn = s.clock.now();
    a.consoleHeld = false;
  }
  ingestLocked(s, chunk);
  return switched;
}

void setAirTitle(Server& s, const std::string& title) {
  AudioState& a = s.audio;
  {
    std::shared_lock lk(a.audioMu);
    if (a.airTitleBlock && a.airTitle == title) return;
  }
  Bytes block = makeBytes(http::icyBlock(title));
  std::unique_lock lk(a.audioMu);
  a.airTitle = title;
  a.airTitleBlock = std::move(block);
}

Bytes airTitleBlock(Server& s) {
  std::shared_lock lk(s.audio.audioMu);
  return s.audio.airTitleBlock;
}

int airKbps(Server& s) {
  std::shared_lock lk(s.audio.audioMu);
  return s.audio.lastKbps;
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
  std::unique_lock lk(s.audio.audioMu);
  ingestLocked(s, chunk);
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
  for (const Bytes& c : a.ring) sink->takeChunk(++seq, c, a.airTitleBlock);
  a.sinks.push_back(sink);
}

void detachSink(Server& s, ChunkSink* sink) {
  AudioState& a = s.audio;
  std::unique_lock lk(a.audioMu);
  std::erase(a.sinks, sink);
}

void setAirTap(Server& s, AirTap* tap) {
  std::unique_lock lk(s.audio.audioMu);
  s.audio.tap = tap;
}

void joinAudio(Server& s, const std::string& listenerId) {
  std::unique_lock lk(s.audio.audioMu);
  ++s.audio.streamsById[listenerId];
}

std::uint64_t ringStart(Server& s) {
  AudioState& a = s.audio;
  std::shared_lock lk(a.audioMu);
  return a.lastSeq - a.ring.size() + 1;
}

void leaveAudio(Server& s, const std::string& listenerId) {
  std::unique_lock lk(s.audio.audioMu);
  countLeaveLocked(s.audio, listenerId);
}

}  // namespace tvl
