// The camera's wire unit: kind (1 key, 0 delta), an 8-byte timestamp passed
// on unread, a 4-byte big-endian payload length and the payload. Uploads
// and viewer streams are plain concatenations of records.
#pragma once
#include <cstddef>
#include <string_view>

namespace tvl {

inline constexpr std::size_t kFrameHeader = 13;
inline constexpr std::size_t kFramePayloadMax = 1'048'576;

inline bool isKeyFrame(std::string_view record) { return !record.empty() && record[0] == 1; }

// Takes the next record off the front of rest. Fewer than 14 bytes left
// (nothing, or a stray tail) is the end; a record with an unknown kind, a
// length out of range or missing bytes is malformed.
enum class FrameCut { Record, End, Malformed };
FrameCut nextFrame(std::string_view& rest, std::string_view& record);

}  // namespace tvl
