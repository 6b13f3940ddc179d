// Every interval and wait of the station in one place, so tests can shrink
// them. The defaults are the station's real values.
#pragma once
#include <chrono>

namespace tvl {

using namespace std::chrono_literals;

struct Timing {
  std::chrono::milliseconds loginDelay = 350ms;      // every sign-in attempt
  std::chrono::milliseconds wrongCodeDelay = 500ms;  // a wrong setup code
  std::chrono::milliseconds janitorEvery = 5000ms;
  std::chrono::milliseconds headerTimeout = 15000ms;  // reading request headers
  std::chrono::milliseconds browserDelay = 700ms;
};

}  // namespace tvl
