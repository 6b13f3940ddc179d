// Action parameters from any request body: the body is mended and parsed
// without a fault; text the JSON parser takes as it is reads the same after
// the mend; every member reads by type without throwing; and every
// text, cleaned, is valid UTF-8 without control characters that encodes
// into a reply.
#include <cstdint>
#include <string>
#include <string_view>

#include "check.h"
#include "core/json_repair.h"
#include "core/json_text.h"
#include "core/params.h"
#include "core/text.h"

using namespace tvl;

namespace {

bool validUtf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    std::size_t at = i;
    char32_t c = decodeUtf8(s, i);
    if (c == 0xFFFD && s.substr(at, 3) != "\xEF\xBF\xBD") return false;
  }
  return true;
}

void checkCleaned(std::string_view s, std::size_t n) {
  std::string c = cleanText(s, n);
  FUZZ_CHECK(validUtf8(c));
  std::size_t points = 0;
  for (std::size_t i = 0; i < c.size(); ++points) {
    char32_t cp = decodeUtf8(c, i);
    FUZZ_CHECK(!(cp <= 0x1F || (cp >= 0x7F && cp <= 0x9F)));
  }
  FUZZ_CHECK(points <= n);
  FUZZ_CHECK(cleanText(c, n) == c || points == n);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view body(reinterpret_cast<const char*>(data), size);
  std::string mended = repairJsonText(body);
  FUZZ_CHECK(validUtf8(mended));
  // The parser stops at a NUL byte, so what follows one may be mended
  // without changing what is read.
  if (nlohmann::json::accept(body)) FUZZ_CHECK(nlohmann::json::parse(mended) == nlohmann::json::parse(body));
  FUZZ_CHECK(repairJsonText(mended) == mended);

  Params p = parseParams(body);
  FUZZ_CHECK(p.obj.is_object());
  for (const auto& [key, value] : p.obj.items()) {
    FUZZ_CHECK(validUtf8(key));
    const char* k = key.c_str();
    if (key.find('\0') != std::string::npos) continue;  // no action asks for such a name
    auto text = p.text(k);
    auto flag = p.boolean(k);
    auto number = p.number(k);
    FUZZ_CHECK(text.has_value() == value.is_string());
    FUZZ_CHECK(flag.has_value() == value.is_boolean());
    FUZZ_CHECK(number.has_value() == value.is_number());
    if (text) {
      FUZZ_CHECK(validUtf8(*text));
      for (std::size_t n : {0, 1, 24, 300}) checkCleaned(*text, n);
    }
  }
  // The reply encoder takes whatever the parameters hold.
  std::string out = encodeJSON(p.obj);
  FUZZ_CHECK(nlohmann::json::accept(out));
  // cleanText on the raw bytes too, as the upload name header gets it.
  checkCleaned(queryUnescape(body), 120);
  return 0;
}
