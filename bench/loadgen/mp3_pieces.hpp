// Cuts an MP3 file into pieces of whole frames, about a quarter second each,
// the way a live encoder posts them.
#pragma once
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace bench {

struct Mp3Piece {
  std::string bytes;
  double endSec = 0;  // audio time at the end of the piece, from the file's start
};

struct Mp3Frame {
  std::size_t size = 0;
  int samples = 0;
  int rate = 0;
  int kbps = 0;
};

// Reads one MPEG audio Layer III frame header; size 0 when there is none.
inline Mp3Frame mp3FrameAt(const std::string& d, std::size_t i) {
  static const int kbps1[16] = {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0};
  static const int kbps2[16] = {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0};
  static const int rates[3] = {44100, 48000, 32000};
  Mp3Frame f;
  if (i + 4 > d.size()) return f;
  auto b = [&](std::size_t k) { return std::uint8_t(d[i + k]); };
  if (b(0) != 0xFF || (b(1) & 0xE0) != 0xE0) return f;
  int version = (b(1) >> 3) & 3;  // 3 MPEG-1, 2 MPEG-2, 0 MPEG-2.5
  int layer = (b(1) >> 1) & 3;    // 1 Layer III
  int bi = b(2) >> 4, ri = (b(2) >> 2) & 3, pad = (b(2) >> 1) & 1;
  if (version == 1 || layer != 1 || bi == 0 || bi == 15 || ri == 3) return f;
  bool v1 = version == 3;
  f.kbps = v1 ? kbps1[bi] : kbps2[bi];
  f.rate = rates[ri] >> (v1 ? 0 : version == 2 ? 1 : 2);
  f.samples = v1 ? 1152 : 576;
  f.size = std::size_t((v1 ? 144 : 72) * f.kbps * 1000 / f.rate + pad);
  return f;
}

// Each piece ends at the first frame boundary at or after the next multiple
// of `pieceSec`. A leading ID3v2 tag and anything after the last whole frame
// are left out.
inline std::vector<Mp3Piece> splitMp3(const std::string& d, double pieceSec, int& kbps) {
  std::size_t i = 0;
  if (d.size() > 10 && d.compare(0, 3, "ID3") == 0)
    i = 10 + ((std::size_t(d[6] & 0x7F) << 21) | (std::size_t(d[7] & 0x7F) << 14) |
              (std::size_t(d[8] & 0x7F) << 7) | std::size_t(d[9] & 0x7F));
  std::vector<Mp3Piece> out;
  Mp3Piece cur;
  double t = 0;
  kbps = 0;
  for (;;) {
    Mp3Frame f = mp3FrameAt(d, i);
    if (f.size == 0 || i + f.size > d.size()) break;
    if (kbps == 0) kbps = f.kbps;
    cur.bytes.append(d, i, f.size);
    i += f.size;
    t += double(f.samples) / f.rate;
    if (t + 1e-9 >= pieceSec * double(out.size() + 1)) {
      cur.endSec = t;
      out.push_back(std::move(cur));
      cur = Mp3Piece{};
    }
  }
  if (out.size() < 20) throw std::runtime_error("the MP3 file has fewer than 20 pieces of audio");
  return out;
}

}  // namespace bench
