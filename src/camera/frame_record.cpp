/*
 * Cuts records off a byte view without copying: the record points into the caller's buffer, which
 * must outlive it.
 */
#include "camera/frame_record.h"

#include <cstdint>

namespace tvl {

FrameCut nextFrame(std::string_view& rest, std::string_view& record) {
  if (rest.size() < kFrameHeader + 1) return FrameCut::End;
  auto byte = [&](std::size_t i) { return std::uint32_t(static_cast<unsigned char>(rest[i])); };
  if (byte(0) > 1) return FrameCut::Malformed;
  // Length bytes 0, 0, 1, 2 give 258, so total is 271.
  std::uint32_t n = byte(9) << 24 | byte(10) << 16 | byte(11) << 8 | byte(12);
  if (n < 1 || n > kFramePayloadMax) return FrameCut::Malformed;
  std::size_t total = kFrameHeader + n;
  if (rest.size() < total) return FrameCut::Malformed;
  record = rest.substr(0, total);
  rest.remove_prefix(total);
  return FrameCut::Record;
}

}  // namespace tvl
