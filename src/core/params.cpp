/*
 * Turns a request body into typed parameters. The body is mended, parsed without exceptions and
 * kept only if it is an object; the getters then check a member's type before converting it, so
 * bad input shows up as an absent value.
 */
#include "core/params.h"

#include <cmath>
#include <limits>

#include "core/json_repair.h"

namespace tvl {

std::int64_t jsonToInt64(const Json& v) {
  constexpr auto lo = std::numeric_limits<std::int64_t>::min();
  if (v.is_number_unsigned()) {
    auto u = v.get<std::uint64_t>();
    return u <= std::uint64_t(std::numeric_limits<std::int64_t>::max()) ? std::int64_t(u) : lo;
  }
  if (v.is_number_integer()) return v.get<std::int64_t>();
  double d = v.get<double>();
  // The upper test is >= because 2^63 is exact as a double while the largest 64-bit integer is
  // not. The cast below would be undefined out of range; -2.9 becomes -2.
  if (!std::isfinite(d) || d < -9223372036854775808.0 || d >= 9223372036854775808.0) return lo;
  return std::int64_t(std::trunc(d));
}

Params parseParams(std::string_view body) {
  Params p;
  if (body.empty()) return p;
  auto j = Json::parse(repairJsonText(body), nullptr, false);
  if (!j.is_discarded() && j.is_object()) p.obj = std::move(j);
  return p;
}

std::optional<std::string> Params::text(const char* k) const {
  if (!has(k) || !obj[k].is_string()) return std::nullopt;
  return obj[k].get<std::string>();
}

std::optional<bool> Params::boolean(const char* k) const {
  if (!has(k) || !obj[k].is_boolean()) return std::nullopt;
  return obj[k].get<bool>();
}

std::optional<std::int64_t> Params::number(const char* k) const {
  if (!has(k) || !obj[k].is_number()) return std::nullopt;
  return jsonToInt64(obj[k]);
}

}  // namespace tvl
