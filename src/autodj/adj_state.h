// The AutoDJ library and playout state, guarded by its own lock (a leaf:
// nothing else is locked while it is held).
#pragma once
#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "autodj/adj_sound.h"
#include "core/async.h"

namespace tvl {

// One track of the library.
struct adjTrack {
  std::string ID;    // "id": 8 characters, URL-safe base64
  std::string File;  // "f": file name inside the folder "music"
  std::string Name;  // "n": display name
  double Dur = 0;    // "d": seconds, cut to hundredths
  // "s", "e": where its sound begins and ends, in seconds cut to
  // hundredths; none until measured.
  std::optional<AdjSound> Sound;

  bool operator==(const adjTrack&) const = default;
};

struct AdjState {
  std::mutex mu;
  bool On = false;              // "on"
  std::vector<adjTrack> Tracks;  // "tracks", in play order
  std::string CurID;            // "cur": playing now, or next to play
  std::size_t pos = 0;          // next frame of the current track; not saved
  std::string nowID;            // on the air now; empty while silent
  bool filling = false;         // on the air in place of a silent live console
  // Room for one wake-up of the playout loop: put by adjPoke, taken by the
  // loop's idle wait; a wake-up already waiting stays one.
  ByteQueue wake{1};
};

}  // namespace tvl
