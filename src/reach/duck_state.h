// The DuckDNS updater's state, guarded by the duck lock. The updater runs
// on a thread of its own (its exchange blocks), which this record owns: the
// thread is stopped and joined when the record goes away.
#pragma once
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "core/clock.h"

namespace tvl {

struct DuckState {
  DuckState() = default;
  ~DuckState();
  DuckState(const DuckState&) = delete;
  DuckState& operator=(const DuckState&) = delete;

  std::mutex mu;
  std::string status;  // "", "wait", "ok", "ko", "err"
  SysTime at{};        // when the last attempt finished
  bool wake = false;   // one pending wake-up; more are merged into it
  bool stop = false;
  std::condition_variable cv;
  std::atomic<bool> closing{false};  // gives up a running exchange
  std::thread worker;
};

}  // namespace tvl
