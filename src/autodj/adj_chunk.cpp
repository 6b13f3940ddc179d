/*
 * Whole frames are appended until their summed duration reaches target, so the overshoot stays
 * below one frame.
 */
#include "autodj/adj_pace.h"

namespace tvl {

AdjChunk adjChunk(std::string_view data, const std::vector<mp3Frame>& frames, std::size_t i, double target) {
  AdjChunk c;
  while (i < frames.size() && c.dur < target) {
    const mp3Frame& f = frames[i++];
    c.bytes.append(data.substr(f.off, f.size));
    c.dur += f.dur;
  }
  c.next = i;
  return c;
}

}  // namespace tvl
