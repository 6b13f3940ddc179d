// Blocking work without a result (reading, scanning or writing a large
// file, a router exchange) on the worker pool of core/async.h, awaited: the
// caller resumes on its own executor once the work is done, and the station
// lets the pool finish before its contexts go away.
#pragma once
#include <functional>

#include "core/async.h"

namespace tvl {

// The work must own (or share) everything it touches; an exception it
// throws is rethrown to the caller. Pass a named function object: g++ 12
// mishandles a lambda converted in a coroutine call.
Task<void> runOnWorkerPool(std::function<void()> work);

}  // namespace tvl
