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

// What a track's own tags name ("t", "a"): empty where the tag is missing.
struct AdjTags {
  std::string title;
  std::string artist;
  bool operator==(const AdjTags&) const = default;
};

// One track of the library.
struct adjTrack {
  std::string ID;    // "id": 8 characters, URL-safe base64
  std::string File;  // "f": file name inside the folder "music"
  std::string Name;  // "n": display name
  double Dur = 0;    // "d": seconds, cut to hundredths
  // "s", "e": where its sound begins and ends, in seconds cut to
  // hundredths; none until measured.
  std::optional<AdjSound> Sound;
  // Title and artist from the file's ID3 tags; none until the file has
  // been read for them (tracks stored before tags were kept).
  std::optional<AdjTags> Tags;
  // "fmt": the file is known to be in the station's stream format (checked
  // or converted); false for tracks stored before formats were kept alike.
  bool Fmt = false;
  // "h": SHA-256 of the bytes as uploaded (before any conversion), so the
  // same file sent again is known; empty for tracks stored before.
  std::string Hash;

  bool operator==(const adjTrack&) const = default;
};

// The name the library and the air show: "artist - title" from the tags,
// the stored name in place of a missing title, the stored name alone when
// the file has no tags.
std::string adjShownName(const adjTrack& t);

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
