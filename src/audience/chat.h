// The chat room of listeners and broadcaster.
#pragma once
#include <nlohmann/json.hpp>

namespace tvl {
struct Audience;

// Appends a message to the console's numbered log (the last 200 kept).
// Takes mu itself.
void djChat(Audience& s, const nlohmann::json& msg);

}  // namespace tvl
