// The audio relay: the one owner of the ring, the subscribers and the
// generation number (AudioState). Every operation takes the audio lock
// itself and nothing else, so each may be called with mu held (mu comes
// before the audio lock) but never the other way round.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/async.h"
#include "core/clock.h"

namespace tvl {
struct AudioState;
class ChunkSink;
class AirTap;

inline constexpr std::size_t kRingChunks = 12;     // what a new listener gets at once
inline constexpr std::size_t kSubQueueChunks = 96;  // how far a listener may fall behind

// Who feeds the air: the console's uploads, or the station's own AutoDJ
// (between broadcasts, and filling in while a live console is silent).
enum class AudioSource { console, autodj };

// A new subscription: the ring as it stood and the queue that gets every
// chunk taken in after that moment. Both happen in one locked step, so each
// chunk is in exactly one of the two.
struct AudioSubscription {
  std::shared_ptr<ByteQueue> queue;
  std::vector<Bytes> replay;
  std::shared_ptr<Signal> cut;  // fires when the relay cuts the subscriber off
};

class Relay {
 public:
  Relay(AudioState& audio, const Clock& clock) : a_(audio), clock_(clock) {}

  // Empties the ring and advances the generation number; returns the new one.
  std::int64_t resetAudio();
  // The generation number, read under the audio lock.
  std::int64_t currentGen();
  // Distinct listener ids with an open audio stream.
  int activeListeners();

  // Takes one chunk into the ring and offers it to every subscriber without
  // waiting. A subscriber whose queue is full is removed and its queue closed
  // in the same locked step, which ends that listener's stream.
  void ingest(Bytes chunk);
  // ingest, noting the source. A console chunk also counts as the console's
  // sign of sound. When the chunk hands the air to the other source in
  // another format, the ring is emptied first (a player cannot change format
  // mid-stream) and the answer is true: the caller then tells the pages to
  // restart their players.
  bool ingestFrom(Bytes chunk, AudioSource src);
  // Empties the ring without a new generation (the console's encoder stays
  // valid) and forgets the last format.
  void clearRing();
  // When the console's last chunk was taken in, or the broadcast began; the
  // distant past while the console holds its uploads back.
  SysTime consoleAudioAt();
  // A new broadcast counts as the console's first sound.
  void noteConsoleStart();
  // The console holds its uploads back until its sound returns.
  void noteConsoleHold();

  // An empty listenerId subscribes a relay server's pull, which is nobody's
  // stream and no active listener.
  AudioSubscription subscribeAudio(const std::string& listenerId);
  // Removes and closes the queue unless the relay already did.
  void unsubscribeAudio(ByteQueue* q);

  // The title on the air as players show it (in-stream metadata, icy.h):
  // chunks taken in from now on carry it. Unchanged text changes nothing.
  void setAirTitle(const std::string& title);
  // The metadata block of the title on the air; null before the first title.
  Bytes airTitleBlock();
  // The bit rate of the audio on the air in kbit/s; 0 when nothing is known.
  int airKbps();
  // The title on the air as text ("" before the first).
  std::string airTitle();
  // When the last chunk of any source, and of the console, was taken in
  // (the distant past before the first).
  SysTime lastChunkAt();
  SysTime lastConsoleChunkAt();

  // Listener streams carried by a stream sender instead of a queue. The sink
  // gets the ring's chunks at once, then every chunk taken in, until it is
  // detached.
  void attachSink(ChunkSink* sink);
  void detachSink(ChunkSink* sink);
  // The recorder sees every chunk taken in from now on (null: none). Set
  // right after the reset that starts a broadcast, so it gets no earlier audio.
  void setAirTap(AirTap* tap);
  // Counts one more open stream of the listener, like subscribeAudio: done
  // before the stream's headers go out, so a listener that has its answer is
  // counted.
  void joinAudio(const std::string& listenerId);
  // One such stream fewer.
  void leaveAudio(const std::string& listenerId);
  // The sequence number of the first chunk a stream that starts now gets:
  // the ring's oldest (the next chunk's when the ring is empty).
  std::uint64_t ringStart();

 private:
  AudioState& a_;
  const Clock& clock_;
};

}  // namespace tvl
