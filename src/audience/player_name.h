// The name a player without a page goes by in the broadcaster's list: the
// product its User-Agent names, in the short form people know it by.
#pragma once
#include <string>
#include <string_view>

namespace tvl {

// "VLC/3.0.18 LibVLC/3.0.18" gives "VLC 3.0", "Lavf/59.27.100" "FFmpeg",
// "libmpv" "mpv"; an unknown agent its first product name; none "Player".
std::string playerName(std::string_view userAgent);

}  // namespace tvl
