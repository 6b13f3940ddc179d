// Waiting in tests for a state that another thread brings about.
#pragma once
#include <chrono>
#include <functional>
#include <thread>

namespace tvltest {

// Waits for a condition that another thread brings about (a connection
// arriving or closing); false when it did not come in time.
inline bool eventually(const std::function<bool()>& cond,
                       std::chrono::milliseconds limit = std::chrono::milliseconds(3000)) {
  auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    if (cond()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return cond();
}

}  // namespace tvltest
