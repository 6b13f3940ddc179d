#include "core/json_text.h"

namespace tvl {

std::string encodeJSON(const nlohmann::json& v) {
  std::string raw = v.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  // These bytes occur only inside strings in dumped JSON, so a plain
  // replacement keeps the document valid.
  std::string out;
  out.reserve(raw.size());
  for (char c : raw) {
    switch (c) {
      case '<': out += "\\u003c"; break;
      case '>': out += "\\u003e"; break;
      case '&': out += "\\u0026"; break;
      default: out += c;
    }
  }
  return out;
}

}  // namespace tvl
