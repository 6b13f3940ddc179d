// Waiting for a moment of a Clock's steady time in a coroutine: on the real
// clock an ordinary timer, on a fake clock the wait ends when a test moves
// the clock past the deadline.
#pragma once
#include "core/async.h"
#include "core/clock.h"

namespace tvl {

// Waits until clock.steadyNow() reaches deadline or one of the signals
// fires (null signals are left out); true when a signal fired.
Task<bool> waitUntil(const Clock& clock, SteadyTime deadline, Signal* a = nullptr, Signal* b = nullptr);

}  // namespace tvl
