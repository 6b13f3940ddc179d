// The last pushed status record; push.mu serialises whole status pushes.
#pragma once
#include <mutex>
#include <string>

namespace tvl {

struct PushState {
  std::mutex mu;
  std::string last;  // encoding of the last status event sent
};

}  // namespace tvl
