// The chat log kept for the console. Guarded by the station lock (Audience::mu).
#pragma once
#include <cstdint>
#include <deque>
#include <nlohmann/json.hpp>

namespace tvl {

struct ChatState {
  std::deque<nlohmann::json> log;  // the last messages, oldest first
  std::int64_t seq = 0;             // number of the last message
};

}  // namespace tvl
