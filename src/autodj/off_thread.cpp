#include "autodj/off_thread.h"

#include <atomic>
#include <memory>
#include <thread>

namespace tvl {

Task<void> adjOffThread(std::function<void()> work) {
  // The caller looks at a shared flag in short steps rather than waiting on
  // an operation the thread completes: if the station shuts down meanwhile,
  // the thread finishes alone and nothing resumes on a dead I/O context.
  auto done = std::make_shared<std::atomic<bool>>(false);
  std::thread([work = std::move(work), done] {
    try {
      work();
    } catch (...) {
      // The work reports through what it shares with the caller.
    }
    done->store(true);
  }).detach();
  while (!done->load()) co_await sleepFor(std::chrono::milliseconds(5));
}

}  // namespace tvl
