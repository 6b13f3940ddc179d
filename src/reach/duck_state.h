// The DuckDNS updater's state, guarded by the duck lock.
#pragma once
#include <mutex>
#include <string>

#include "core/clock.h"

namespace tvl {

struct DuckState {
  std::mutex mu;
  std::string status;  // "", "wait", "ok", "ko", "err"
  SysTime at{};        // when the last attempt finished
};

}  // namespace tvl
