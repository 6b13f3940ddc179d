// The quick tunnel's state, guarded by the tunnel lock.
#pragma once
#include <mutex>
#include <string>

namespace tvl {

struct TunnelState {
  std::mutex mu;
};

}  // namespace tvl
