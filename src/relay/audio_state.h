// The audio relay's state: the ring, the subscriber queues and the
// generation number, all guarded by the audio lock (audioMu).
#pragma once
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/async.h"
#include "core/clock.h"

namespace tvl {

struct AudioSub {
  std::shared_ptr<ByteQueue> queue;
  std::string listenerId;
  // Fired when the subscription goes: a stream that the relay cuts off ends
  // at once, even while a piece still waits for its client.
  std::shared_ptr<Signal> cut;
};

// Takes every chunk the relay takes in, with its sequence number (one more
// than the chunk before, across generations) and the metadata block of the
// title on the air when it came (null: none yet), in order. Called under
// the audio lock, so it must not block: a stream sender queues it for its
// thread.
class ChunkSink {
 public:
  virtual void takeChunk(std::uint64_t seq, const Bytes& chunk, const Bytes& titleBlock) = 0;

 protected:
  ~ChunkSink() = default;
};

// Sees every chunk that goes on the air, console and AutoDJ fill-in alike,
// with the number of listeners at that moment: the show's recorder. Called
// under the audio lock, so it must not block (it queues the chunk for its
// own thread).
class AirTap {
 public:
  virtual void onAir(const Bytes& chunk, int listeners) = 0;

 protected:
  ~AirTap() = default;
};

struct AudioState {
  std::shared_mutex audioMu;
  std::deque<Bytes> ring;                 // the last 12 chunks
  // One entry per open listener stream, in no order: a vector, because the
  // relay walks all of them for every chunk; subIndex finds one to remove.
  std::vector<AudioSub> subs;
  std::unordered_map<ByteQueue*, std::size_t> subIndex;
  std::map<std::string, int> streamsById;  // open streams per listener id, kept with subs
  // Sinks of the I/O threads' stream senders, and the number of the last
  // chunk taken in (the ring's newest).
  std::vector<ChunkSink*> sinks;
  AirTap* tap = nullptr;  // the recorder while a show is recorded
  std::uint64_t lastSeq = 0;
  std::int64_t genID = 0;
  SysTime lastIn{};
  // The console's audio: when its last chunk was taken in, and when the
  // broadcast began, so the station knows when the console has fallen silent.
  SysTime consoleIn{};
  SysTime airSince{};
  // The console said it holds its uploads back (its programme is silent with
  // nothing to play): it counts as silent until its next chunk.
  bool consoleHeld = false;
  // Source and format of the last chunk taken in since the last reset, to
  // notice when the air passes between the console and AutoDJ with another
  // sample rate or channel count. sr 0: nothing known.
  int lastSource = -1;
  int lastSr = 0;
  int lastCh = 0;
  int lastKbps = 0;  // bit rate of the last chunk's first frame; 0: unknown
  // The title on the air and its in-stream metadata block (http/icy.h),
  // one object shared by every stream; replaced when the title changes.
  std::string airTitle;
  Bytes airTitleBlock;
};

}  // namespace tvl
