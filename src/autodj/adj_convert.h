// The station's one stream format. Players cannot follow a change of sample
// rate or channel count inside one stream (VLC falls silent for good, mpv and
// mpg123 stop or skip), so every track is stored in this format: a file in
// another one is decoded and encoded again, once, when it enters the library.
// Changes of bit rate within the format are harmless and are left alone.
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "relay/mp3scan.h"

namespace tvl {

inline constexpr int kStationRate = 44100;
inline constexpr int kStationChannels = 2;

// True when every frame is at the station's rate and channel count.
bool adjInStationFormat(const std::vector<mp3Frame>& frames);

// The file in the station's format: decoded (libmpg123, resampled to the
// station's rate, both channels) and encoded again (libmp3lame, constant
// bit rate: 128 kbit/s, or 192 when the original used more than 128), with
// the original's ID3 tags kept in front and at the end. Nothing when the
// file cannot be decoded.
std::optional<std::string> adjConvertToStation(std::string_view mp3, const std::vector<mp3Frame>& frames);

}  // namespace tvl
