// The audio relay's operations on the Server record. Every one of them takes
// the audio lock itself and nothing else, so each may be called with mu held
// (mu comes before the audio lock) but never the other way round.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/async.h"

namespace tvl {
struct Server;

inline constexpr std::size_t kRingChunks = 12;     // what a new listener gets at once
inline constexpr std::size_t kSubQueueChunks = 96;  // how far a listener may fall behind

// Empties the ring and advances the generation number; returns the new one.
std::int64_t resetAudio(Server& s);
// The generation number, read under the audio lock.
std::int64_t currentGen(Server& s);
// Distinct listener ids with an open audio stream.
int activeListeners(Server& s);

// Takes one chunk into the ring and offers it to every subscriber without
// waiting. A subscriber whose queue is full is removed and its queue closed
// in the same locked step, which ends that listener's stream.
void ingest(Server& s, Bytes chunk);

// A new subscription: the ring as it stood and the queue that gets every
// chunk taken in after that moment. Both happen in one locked step, so each
// chunk is in exactly one of the two. An empty listenerId subscribes a
// relay server's pull, which is nobody's stream and no active listener.
struct AudioSubscription {
  std::shared_ptr<ByteQueue> queue;
  std::vector<Bytes> replay;
  std::shared_ptr<Signal> cut;  // fires when the relay cuts the subscriber off
};
AudioSubscription subscribeAudio(Server& s, const std::string& listenerId);
// Removes and closes the queue unless the relay already did.
void unsubscribeAudio(Server& s, ByteQueue* q);

}  // namespace tvl
