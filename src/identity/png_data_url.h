// Checking an uploaded icon: a PNG data URL of an exact square size.
#pragma once
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace tvl {

inline constexpr std::size_t kIconMaxBytes = 1'500'000;

// Standard base64 with padding; line feeds and carriage returns are
// skipped. None for anything else.
std::optional<std::string> base64DecodeStrict(std::string_view text);

// True when the bytes begin with the PNG signature and a sound header chunk
// (length, type, checksum, known depth and colour type) declaring exactly
// width x height. The image data is not looked at.
bool pngHeaderIs(std::string_view png, std::uint32_t width, std::uint32_t height);

// The PNG bytes of a "data:image/png;base64," value of the given size, or
// the "icon_type" error (the console converts other image kinds to PNG, so
// the message names those the broadcaster may pick).
std::string pngFromDataURL(const nlohmann::json& value, int size);

}  // namespace tvl
