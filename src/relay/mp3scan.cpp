#include "relay/mp3scan.h"

#include <algorithm>
#include <cstdint>

namespace tvl {

namespace {

// Bytes at the end of a file where an ID3v1 tag may sit after the last frame.
constexpr std::size_t kId3v1Size = 128;
// How far into the first frame an encoder's Xing/Info tag is looked for.
constexpr std::size_t kInfoWindow = 48;

std::uint8_t byteAt(std::string_view d, std::size_t i) { return static_cast<std::uint8_t>(d[i]); }

// Where the audio starts: past a leading ID3v2 tag (10-byte header, body of
// the syncsafe size, and a 10-byte footer when flag 0x10 is set), else 0.
// The result may lie past the end of the data when the tag claims so.
std::size_t afterId3v2(std::string_view d) {
  if (d.size() <= 10 || d.substr(0, 3) != "ID3") return 0;
  std::size_t size = 0;
  for (std::size_t i = 6; i < 10; ++i) size = (size << 7) | (byteAt(d, i) & 0x7Fu);
  std::size_t start = 10 + size;
  if (byteAt(d, 5) & 0x10u) start += 10;
  return start;
}

// Whether the frame carries the encoder's Xing (VBR) or Info (CBR) tag in its
// first bytes: such a frame describes the stream and holds no audio.
bool isInfoFrame(std::string_view frame) {
  const std::string_view head = frame.substr(0, std::min(frame.size(), kInfoWindow));
  return head.find("Xing") != std::string_view::npos || head.find("Info") != std::string_view::npos;
}

}  // namespace

mp3HeadInfo mp3Head(std::string_view b) noexcept {
  mp3HeadInfo h;
  if (b.size() < 4) return h;
  const std::uint8_t b0 = byteAt(b, 0), b1 = byteAt(b, 1), b2 = byteAt(b, 2), b3 = byteAt(b, 3);
  if (b0 != 0xFF || (b1 & 0xE0) != 0xE0) return h;  // 11-bit frame sync
  const int ver = (b1 >> 3) & 3;
  if (ver == 1) return h;                            // reserved version
  if (((b1 >> 1) & 3) != 1) return h;                // Layer III only; CRC bit ignored
  const int rateIdx = b2 >> 4;
  if (rateIdx == 0 || rateIdx == 15) return h;       // free format or forbidden
  const int srIdx = (b2 >> 2) & 3;
  if (srIdx == 3) return h;                          // reserved sample rate

  const bool mpeg1 = ver == 3;
  const int sr = mp3SampleRates[ver][srIdx];
  const int kbps = mpeg1 ? mp3KbpsMpeg1[rateIdx] : mp3KbpsMpeg2[rateIdx];
  const int pad = (b2 >> 1) & 1;
  // 1152 samples per frame for MPEG-1, 576 for MPEG-2/2.5; size in bytes is
  // samples/8 * bit rate / sample rate, rounded down, plus the padding byte.
  h.size = (mpeg1 ? kbps * 144000 / sr : kbps * 72000 / sr) + pad;
  h.sr = sr;
  h.ch = (b3 >> 6) == 3 ? 1 : 2;
  h.ver = ver;
  h.kbps = kbps;
  h.dur = (mpeg1 ? 1152.0 : 576.0) / sr;
  h.ok = h.size > 4;
  return h;
}

std::vector<mp3Frame> mp3Frames(std::string_view data) {
  const std::size_t n = data.size();
  std::vector<mp3Frame> frames;
  std::size_t pos = afterId3v2(data);

  while (pos + 4 <= n) {
    const mp3HeadInfo h = mp3Head(data.substr(pos, 4));
    const std::size_t size = h.ok ? static_cast<std::size_t>(h.size) : 0;
    if (!h.ok || size > n - pos) {  // no header here, or the frame is cut off
      ++pos;
      continue;
    }
    const std::size_t end = pos + size;

    // A sync word alone is weak evidence: the next frame must follow with the
    // same sample rate and version. The exceptions are a frame that ends the
    // data, and, once the stream is established, one that ends in the last
    // 128 bytes, where an ID3v1 tag may follow instead of another frame.
    if (n - end >= 4) {
      const mp3HeadInfo next = mp3Head(data.substr(end, 4));
      const bool confirmed = next.ok && next.sr == h.sr && next.ver == h.ver;
      if (!confirmed && (frames.empty() || n - end > kId3v1Size)) {
        ++pos;  // false sync
        continue;
      }
    }

    // Encoders put their Xing/Info tag in a frame ahead of the audio.
    if (frames.empty() && isInfoFrame(data.substr(pos, size))) {
      pos = end;
      continue;
    }

    frames.push_back({pos, size, h.sr, h.ch, h.dur});
    pos = end;
  }
  return frames;
}

}  // namespace tvl
