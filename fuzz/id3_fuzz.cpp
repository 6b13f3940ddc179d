// The tag reader on any bytes: it never reads outside the data, and what it
// returns is no larger than the text the data could hold once made UTF-8.
#include <cstdint>
#include <string_view>

#include "check.h"
#include "relay/id3.h"

using namespace tvl;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view d(reinterpret_cast<const char*>(data), size);
  Id3Tags t = readId3(d);
  FUZZ_CHECK(t.title.size() <= 4 * size + 16);
  FUZZ_CHECK(t.artist.size() <= 4 * size + 16);
  return 0;
}
