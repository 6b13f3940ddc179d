// Where a track's sound begins and ends: the leading and trailing silence
// (below about -50 dBFS) that playout skips, so a change of track never
// puts seconds of near-silence on the air. Measured once per track by
// decoding it; the file itself is never changed.
#pragma once
#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

#include "relay/mp3scan.h"

namespace tvl {

inline constexpr double kAdjQuietDb = -50;      // quieter than this counts as silence
inline constexpr double kAdjSoundWindow = 0.05;  // seconds per level reading

// Seconds from the start of the decoded audio: sound from `start` to `end`.
// start == end == 0 for a track without any sound.
struct AdjSound {
  double start = 0;
  double end = 0;

  bool operator==(const AdjSound&) const = default;
};

// Decodes the whole file (libmpg123) and measures it in windows of
// kAdjSoundWindow seconds. Nothing when it cannot be decoded.
std::optional<AdjSound> adjMeasureSound(std::string_view mp3);

// As stored with the track: hundredths, the start cut down and the end
// rounded up, so no sound is lost.
std::optional<AdjSound> adjSoundStored(std::optional<AdjSound> measured);

// The frames to play for a track whose sound lies between start and end
// seconds: from a little before the first audible frame (the decoder needs
// the frames before it for its bit reservoir) to a little after the last.
// The whole track when nothing is known or there is no sound at all.
struct AdjFrameRange {
  std::size_t first = 0;
  std::size_t end = 0;  // one past the last frame to play
};
AdjFrameRange adjSoundFrames(const std::vector<mp3Frame>& frames, std::optional<AdjSound> sound);

}  // namespace tvl
