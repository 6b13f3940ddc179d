// Camera frame records on any bytes: cutting an upload into records never
// reads past it, each record is a whole, well-formed one, and together the
// records are exactly the front of the upload.
#include <cstdint>
#include <string_view>

#include "camera/frame_record.h"
#include "check.h"

using namespace tvl;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view all(reinterpret_cast<const char*>(data), size);
  std::string_view rest = all, record;
  std::size_t taken = 0;
  FrameCut cut;
  while ((cut = nextFrame(rest, record)) == FrameCut::Record) {
    FUZZ_CHECK(record.size() > kFrameHeader && record.size() <= kFrameHeader + kFramePayloadMax);
    FUZZ_CHECK(record.data() == all.data() + taken);
    auto b = [&](std::size_t i) { return std::uint32_t(static_cast<unsigned char>(record[i])); };
    FUZZ_CHECK(b(0) <= 1);
    FUZZ_CHECK((b(9) << 24 | b(10) << 16 | b(11) << 8 | b(12)) == record.size() - kFrameHeader);
    FUZZ_CHECK(isKeyFrame(record) == (b(0) == 1));
    taken += record.size();
  }
  FUZZ_CHECK(taken + rest.size() == size);
  if (cut == FrameCut::End) FUZZ_CHECK(rest.size() <= kFrameHeader);
  return 0;
}
