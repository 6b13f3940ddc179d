// The camera relay's state, guarded by its own lock.
#pragma once
#include <mutex>

namespace tvl {

struct CamState {
  std::mutex mu;
  bool on = false;
};

}  // namespace tvl
