// MP3 frame scanner: reads MPEG audio Layer III frame headers (MPEG-1,
// MPEG-2 and MPEG-2.5) and cuts a whole file held in memory into its audio
// frames. It never decodes audio and never changes a byte. The track library
// uses it to tell whether an upload is MP3 and how long it plays; playout
// uses it to cut tracks into whole frames and pace them in real time.
//
// Layer I and II, free-format streams and anything else are skipped as noise.
#pragma once
#include <array>
#include <cstddef>
#include <string_view>
#include <vector>

namespace tvl {

// One audio frame found in the data.
struct mp3Frame {
  std::size_t off = 0;   // offset of the frame's first header byte in the data
  std::size_t size = 0;  // length of the whole frame in bytes, header included
  int sr = 0;            // sample rate in hertz
  int ch = 0;            // 1 for mono (single channel), 2 otherwise
  double dur = 0;        // playing time in seconds

  bool operator==(const mp3Frame&) const = default;
};

// What a 4-byte frame header says. When ok is false the other fields carry
// no meaning.
struct mp3HeadInfo {
  int size = 0;  // frame length in bytes, header included
  int sr = 0;    // sample rate in hertz
  int ch = 0;    // channel count, 1 or 2
  int ver = 0;   // version field: 3 MPEG-1, 2 MPEG-2, 0 MPEG-2.5
  bool ok = false;
  double dur = 0;  // playing time of the frame in seconds
  int kbps = 0;    // bit rate in kbit/s
};

// Sample rates in hertz by the header's version field (rows: 0 MPEG-2.5,
// 1 reserved and never read, 2 MPEG-2, 3 MPEG-1) and sample-rate index 0..2.
inline constexpr std::array<std::array<int, 3>, 4> mp3SampleRates{{
    {11025, 12000, 8000},
    {0, 0, 0},
    {22050, 24000, 16000},
    {44100, 48000, 32000},
}};

// Layer III bit rates in kbit/s by the 4-bit bit-rate index. Index 0 (free
// format) and 15 (forbidden) are not usable and hold 0.
inline constexpr std::array<int, 16> mp3KbpsMpeg1{
    0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0};
inline constexpr std::array<int, 16> mp3KbpsMpeg2{  // MPEG-2 and MPEG-2.5
    0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0};

// Tests whether b begins with a Layer III frame header. Reads at most the
// first 4 bytes; fewer than 4 bytes is never a header.
mp3HeadInfo mp3Head(std::string_view b) noexcept;

// The audio frames of a whole file, in file order (possibly none). Skips a
// leading ID3v2 tag and the encoder's Xing/Info frame; a 128-byte ID3v1 tag
// at the end is left out. One pass, time proportional to data.size(), never
// reads outside data. Keeps no state and reports no errors.
std::vector<mp3Frame> mp3Frames(std::string_view data);

}  // namespace tvl
