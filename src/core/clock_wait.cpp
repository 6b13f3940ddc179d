#include "core/clock_wait.h"

#include <memory>
#include <optional>

namespace tvl {
namespace {

// Keeps a clock watcher for the life of one wait.
class Watch {
 public:
  Watch(const Clock& c, std::function<void()> fn) : c_(c), id_(c.watch(std::move(fn))) {}
  ~Watch() {
    if (id_) c_.unwatch(id_);
  }
  bool byHand() const { return id_ != 0; }

 private:
  const Clock& c_;
  std::uint64_t id_;
};

}  // namespace

Task<bool> waitUntil(const Clock& clock, SteadyTime deadline, Signal* a, Signal* b) {
  for (;;) {
    if ((a && a->fired()) || (b && b->fired())) co_return true;
    // A move of the clock ends the wait below; the watcher owns the signal,
    // since a move under way may still call it after the wait is over.
    auto moved = std::make_shared<Signal>();
    Watch watch(clock, [moved] { moved->fire(); });
    auto left = deadline - clock.steadyNow();
    if (left <= SteadyTime::duration::zero()) co_return false;
    Timeout timeout;
    if (!watch.byHand()) timeout = left;
    co_await awaitNext(nullptr, a, b, moved.get(), timeout);
  }
}

}  // namespace tvl
