// The audio relay's operations on the Server record.
#pragma once
#include <cstdint>

namespace tvl {
struct Server;

// Empties the ring and advances the generation number; returns the new one.
std::int64_t resetAudio(Server& s);
// The generation number, read under the audio lock.
std::int64_t currentGen(Server& s);
// Distinct listener ids with an open audio stream.
int activeListeners(Server& s);

}  // namespace tvl
