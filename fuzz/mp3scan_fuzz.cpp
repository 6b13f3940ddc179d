// The MP3 frame scanner on any bytes: every frame it reports lies inside
// the data, in order, without overlap, and starts with a header that says
// exactly that frame's size, rate, channels and playing time.
#include <cstdint>
#include <string_view>

#include "check.h"
#include "relay/mp3scan.h"

using namespace tvl;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view d(reinterpret_cast<const char*>(data), size);
  mp3Head(d);
  std::size_t last = 0;
  for (const mp3Frame& f : mp3Frames(d)) {
    FUZZ_CHECK(f.off >= last);
    FUZZ_CHECK(f.size <= size && f.off <= size - f.size);
    mp3HeadInfo h = mp3Head(d.substr(f.off));
    FUZZ_CHECK(h.ok);
    FUZZ_CHECK(std::size_t(h.size) == f.size && h.sr == f.sr && h.ch == f.ch && h.dur == f.dur);
    FUZZ_CHECK(f.ch == 1 || f.ch == 2);
    FUZZ_CHECK(f.sr >= 8000 && f.sr <= 48000 && f.dur > 0 && f.dur < 0.1);
    last = f.off + f.size;
  }
  return 0;
}
