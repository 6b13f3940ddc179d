#include "relay/relay.h"

#include <algorithm>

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

void ingestLocked(AudioState& a, const Clock& clock, const Bytes& chunk) {
  a.ring.push_back(chunk);
  while (a.ring.size() > kRingChunks) a.ring.pop_front();
  a.lastIn = clock.now();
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

std::int64_t Relay::resetAudio() {
  std::unique_lock lk(a_.audioMu);
  a_.ring.clear();
  forgetFormatLocked(a_);
  return ++a_.genID;
}

void Relay::clearRing() {
  std::unique_lock lk(a_.audioMu);
  a_.ring.clear();
  forgetFormatLocked(a_);
}

SysTime Relay::consoleAudioAt() {
  std::shared_lock lk(a_.audioMu);
  if (a_.consoleHeld) return SysTime{};
  return std::max(a_.consoleIn, a_.airSince);
}

void Relay::noteConsoleStart() {
  std::unique_lock lk(a_.audioMu);
  a_.airSince = clock_.now();
  a_.consoleHeld = false;
}

void Relay::noteConsoleHold() {
  std::unique_lock lk(a_.audioMu);
  a_.consoleHeld = true;
}

bool Relay::ingestFrom(Bytes chunk, AudioSource src) {
  mp3HeadInfo f = chunk ? chunkFormat(*chunk) : mp3HeadInfo{};
  AudioState& a = a_;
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
    a.consoleIn = clock_.now();
    a.consoleHeld = false;
  }
  ingestLocked(a_, clock_, chunk);
  return switched;
}

void Relay::setAirTitle(const std::string& title) {
  AudioState& a = a_;
  {
    std::shared_lock lk(a.audioMu);
    if (a.airTitleBlock && a.airTitle == title) return;
  }
  Bytes block = makeBytes(http::icyBlock(title));
  std::unique_lock lk(a.audioMu);
  a.airTitle = title;
  a.airTitleBlock = std::move(block);
}

Bytes Relay::airTitleBlock() {
  std::shared_lock lk(a_.audioMu);
  return a_.airTitleBlock;
}

std::string Relay::airTitle() {
  std::shared_lock lk(a_.audioMu);
  return a_.airTitle;
}

SysTime Relay::lastChunkAt() {
  std::shared_lock lk(a_.audioMu);
  return a_.lastIn;
}

SysTime Relay::lastConsoleChunkAt() {
  std::shared_lock lk(a_.audioMu);
  return a_.consoleIn;
}

int Relay::airKbps() {
  std::shared_lock lk(a_.audioMu);
  return a_.lastKbps;
}

std::int64_t Relay::currentGen() {
  std::shared_lock lk(a_.audioMu);
  return a_.genID;
}

int Relay::activeListeners() {
  // Counted as streams open and close, so admitting a listener or building
  // the status costs the same with five listeners or five thousand.
  std::shared_lock lk(a_.audioMu);
  return int(a_.streamsById.size());
}

void Relay::ingest(Bytes chunk) {
  std::unique_lock lk(a_.audioMu);
  ingestLocked(a_, clock_, chunk);
}

AudioSubscription Relay::subscribeAudio(const std::string& listenerId) {
  AudioSubscription sub;
  sub.queue = std::make_shared<ByteQueue>(kSubQueueChunks);
  sub.cut = std::make_shared<Signal>();
  std::unique_lock lk(a_.audioMu);
  sub.replay.assign(a_.ring.begin(), a_.ring.end());
  a_.subIndex[sub.queue.get()] = a_.subs.size();
  a_.subs.push_back(AudioSub{sub.queue, listenerId, sub.cut});
  if (!listenerId.empty()) ++a_.streamsById[listenerId];
  return sub;
}

void Relay::unsubscribeAudio(ByteQueue* q) {
  std::unique_lock lk(a_.audioMu);
  auto it = a_.subIndex.find(q);
  if (it == a_.subIndex.end()) return;  // the relay cut it off and closed it
  dropSubLocked(a_, it->second);
}

void Relay::attachSink(ChunkSink* sink) {
  AudioState& a = a_;
  std::unique_lock lk(a.audioMu);
  std::uint64_t seq = a.lastSeq - a.ring.size();
  for (const Bytes& c : a.ring) sink->takeChunk(++seq, c, a.airTitleBlock);
  a.sinks.push_back(sink);
}

void Relay::detachSink(ChunkSink* sink) {
  AudioState& a = a_;
  std::unique_lock lk(a.audioMu);
  std::erase(a.sinks, sink);
}

void Relay::setAirTap(AirTap* tap) {
  std::unique_lock lk(a_.audioMu);
  a_.tap = tap;
}

void Relay::joinAudio(const std::string& listenerId) {
  std::unique_lock lk(a_.audioMu);
  ++a_.streamsById[listenerId];
}

std::uint64_t Relay::ringStart() {
  AudioState& a = a_;
  std::shared_lock lk(a.audioMu);
  return a.lastSeq - a.ring.size() + 1;
}

void Relay::leaveAudio(const std::string& listenerId) {
  std::unique_lock lk(a_.audioMu);
  countLeaveLocked(a_, listenerId);
}

}  // namespace tvl
