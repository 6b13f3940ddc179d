#pragma once
#include <nlohmann/json.hpp>

namespace tvl {
struct Server;

inline constexpr const char* kVersion = "1.5.4";

// The status record. The caller holds mu; inner locks are taken one at a time.
nlohmann::json statusLocked(Server& s);

}  // namespace tvl
