/*
 * Cuts a track into playout chunks: with frames of 0.026 s and a target of 0.1 s, the fourth frame
 * ends the chunk at 0.104 s.
 */
#include "autodj/adj_pace.h"

#include <algorithm>

namespace tvl {

AdjChunk adjChunk(std::string_view data, const std::vector<mp3Frame>& frames, std::size_t i, double target,
                  std::size_t end) {
  AdjChunk c;
  // The default end is SIZE_MAX, so it is cut to the real frame count.
  end = std::min(end, frames.size());
  while (i < end && c.dur < target) {
    const mp3Frame& f = frames[i++];
    c.bytes.append(data.substr(f.off, f.size));
    c.dur += f.dur;
  }
  c.next = i;
  return c;
}

}  // namespace tvl
