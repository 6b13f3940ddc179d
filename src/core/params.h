// Reading action parameters by JSON type: a member of another type counts as
// absent, so the text "5" is no number and the text "true" no boolean.
#pragma once
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace tvl {

using Json = nlohmann::json;

struct Params {
  Json obj = Json::object();

  bool has(const char* k) const { return obj.is_object() && obj.contains(k); }
  std::optional<std::string> text(const char* k) const;
  std::string str(const char* k) const { return text(k).value_or(""); }
  std::optional<bool> boolean(const char* k) const;
  bool flag(const char* k) const { return boolean(k).value_or(false); }
  std::optional<std::int64_t> number(const char* k) const;
  std::int64_t num(const char* k, std::int64_t def) const { return number(k).value_or(def); }
};

// The parameters of an action from its request body: a JSON object, read
// after repairJsonText has mended bad UTF-8 and lone surrogate escapes.
// Anything that is not a JSON object gives no parameters.
Params parseParams(std::string_view body);

// A JSON number as a 64-bit integer: fraction dropped, out of range gives
// the smallest 64-bit integer.
std::int64_t jsonToInt64(const Json& v);

}  // namespace tvl
