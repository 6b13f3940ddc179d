// HTTP/2 frames as bytes, for the few places that must change a frame that
// nghttp2 serialized or is about to read.
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace tvl::http::h2 {

// The size of the frame at the start of `bytes`, its 9-byte header
// included; none while not all of the header is there.
std::optional<std::size_t> frameSize(std::span<const char> bytes);

// Sets one parameter of the SETTINGS frame (not an acknowledgement) at the
// start of `bytes`, which may hold more after it. False when the bytes do not
// begin with a whole SETTINGS frame or the frame does not carry `id`.
bool setSetting(std::span<char> bytes, std::uint16_t id, std::uint32_t value);

}  // namespace tvl::http::h2
