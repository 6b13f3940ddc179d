// The DuckDNS updater's state, guarded by the duck lock. The updater is a
// coroutine on the station's context; its exchange, which blocks, runs on
// the worker pool. DuckDns::stop ends both.
#pragma once
#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "core/async.h"
#include "core/clock.h"

namespace tvl {

struct DuckState {
  std::mutex mu;
  std::string status;  // "", "wait", "ok", "ko", "err"
  SysTime at{};        // when the last attempt finished
  // Wakes the updater for one pass; fired by DuckDns::now and replaced by the
  // updater when it wakes, so wake-ups during a pass merge into one.
  std::shared_ptr<Signal> wake = std::make_shared<Signal>();
  bool started = false;
  Signal stop;                       // the station stops: the updater ends
  std::atomic<bool> closing{false};  // gives up a running exchange
};

}  // namespace tvl
