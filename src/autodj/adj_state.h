// The AutoDJ library and playout state, guarded by its own lock.
#pragma once
#include <mutex>

namespace tvl {

struct AdjState {
  std::mutex mu;
};

}  // namespace tvl
