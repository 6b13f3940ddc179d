/*
 * Reads and patches serialized HTTP/2 frames in place: frameSize measures the frame, and
 * setSetting uses that size to stay inside it while overwriting one value.
 */
#include "http/h2_frames.h"

#include <cstddef>

namespace tvl::http::h2 {

namespace {
constexpr std::size_t kFrameHead = 9;     // length (24 bits), type, flags, stream (32 bits)
constexpr std::size_t kSettingSize = 6;   // id (16 bits), value (32 bits)
constexpr unsigned char kSettingsType = 0x4;
constexpr unsigned char kAckFlag = 0x1;

std::uint32_t readBE(std::span<const char> b) {
  std::uint32_t v = 0;
  // Without the cast, a byte of 0x80 or more could sign-extend over the bytes already read.
  for (char c : b) v = (v << 8) | static_cast<unsigned char>(c);
  return v;
}

void writeBE(std::span<char> b, std::uint32_t v) {
  // Fills from the last byte back: 128 in four bytes becomes 00 00 00 80.
  for (std::size_t i = b.size(); i-- > 0; v >>= 8) b[i] = static_cast<char>(v & 0xff);
}
}  // namespace

std::optional<std::size_t> frameSize(std::span<const char> bytes) {
  if (bytes.size() < kFrameHead) return std::nullopt;
  // Three settings make a length of 18, so 27 in all.
  return kFrameHead + readBE(bytes.first(3));
}

bool setSetting(std::span<char> bytes, std::uint16_t id, std::uint32_t value) {
  auto size = frameSize(bytes);
  // Past this check, the header and payload lie within `bytes`.
  if (!size || *size > bytes.size()) return false;
  bool settings = static_cast<unsigned char>(bytes[3]) == kSettingsType;
  bool ack = static_cast<unsigned char>(bytes[4]) & kAckFlag;
  if (!settings || ack) return false;
  auto entries = bytes.subspan(kFrameHead, *size - kFrameHead);
  for (std::size_t at = 0; at + kSettingSize <= entries.size(); at += kSettingSize) {
    if (readBE(entries.subspan(at, 2)) != id) continue;
    writeBE(entries.subspan(at + 2, 4), value);
    return true;
  }
  return false;
}

}  // namespace tvl::http::h2
