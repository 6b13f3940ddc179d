// The two pure parts of playout: cutting a track into chunks of whole
// frames, and pacing those chunks against a clock.
#pragma once
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "relay/mp3scan.h"

namespace tvl {

// The smallest run of whole frames from index i on that lasts at least
// target seconds (fewer before frame `end`, or the end of the track),
// copied into a fresh buffer.
struct AdjChunk {
  std::string bytes;
  double dur = 0;        // seconds of audio in it
  std::size_t next = 0;  // the first frame after it
};
AdjChunk adjChunk(std::string_view data, const std::vector<mp3Frame>& frames, std::size_t i, double target,
                  std::size_t end = SIZE_MAX);

// Paces chunks against an anchor that moves by the exact audio time sent,
// so sleep rounding and scheduling delays never add up over a track. A
// little lateness is made up by sending without a pause; beyond lateLimit
// the anchor jumps to now instead of bursting the missed audio.
class AdjPacer {
 public:
  using Clock = std::chrono::steady_clock;
  AdjPacer(Clock::time_point start, Clock::duration lateLimit) : anchor_(start), lateLimit_(lateLimit) {}
  // After a chunk of the given length went out at `now`: how long to sleep
  // before the next one (zero means at once).
  Clock::duration after(double seconds, Clock::time_point now) {
    anchor_ += std::chrono::duration_cast<Clock::duration>(std::chrono::nanoseconds(static_cast<long long>(seconds * 1e9)));
    Clock::duration wait = anchor_ - now;
    if (wait > Clock::duration::zero()) return wait;
    if (wait < -lateLimit_) anchor_ = now;
    return Clock::duration::zero();
  }
  Clock::time_point anchor() const { return anchor_; }

 private:
  Clock::time_point anchor_;
  Clock::duration lateLimit_;
};

}  // namespace tvl
