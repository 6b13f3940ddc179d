// The station icon check on any text: a data URL is either refused with the
// icon error or yields PNG bytes of the asked size; the strict base64
// decoder undoes the standard encoding of any bytes.
#include <cstdint>
#include <string>
#include <string_view>

#include "base64_text.h"
#include "check.h"
#include "core/api_error.h"
#include "identity/png_data_url.h"

using namespace tvl;

namespace {

void checkDataURL(const std::string& text, int size) {
  try {
    std::string png = pngFromDataURL(nlohmann::json(text), size);
    FUZZ_CHECK(png.size() <= kIconMaxBytes);
    FUZZ_CHECK(pngHeaderIs(png, std::uint32_t(size), std::uint32_t(size)));
  } catch (const ApiErr& e) {
    FUZZ_CHECK(e.code == 400 && e.ecode == "icon_type");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  // The text as sent, and the bytes as the PNG inside a well-formed URL.
  std::string text(in);
  std::string wrapped = "data:image/png;base64," + base64(in);
  for (int px : {192, 512}) {
    checkDataURL(text, px);
    checkDataURL(wrapped, px);
  }
  auto back = base64DecodeStrict(base64(in));
  FUZZ_CHECK(back && *back == in);
  if (auto raw = base64DecodeStrict(in)) FUZZ_CHECK(raw->size() <= size / 4 * 3);
  if (size >= 24) {
    auto be = [&](std::size_t at) {
      return std::uint32_t(data[at]) << 24 | std::uint32_t(data[at + 1]) << 16 | std::uint32_t(data[at + 2]) << 8 |
             data[at + 3];
    };
    if (pngHeaderIs(in, be(16), be(20))) FUZZ_CHECK(!pngHeaderIs(in, be(16) + 1, be(20)));
  }
  return 0;
}
