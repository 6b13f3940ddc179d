// Blocking file work (reading or writing a track of up to 300 MiB, scanning
// it) on a thread of its own, so the I/O threads go on serving meanwhile.
#pragma once
#include <functional>

#include "core/async.h"

namespace tvl {

// Runs work on a new thread and resumes the caller when it is done. The
// work must own (or share) everything it touches. Pass a named function
// object: g++ 12 mishandles a lambda converted in a coroutine call.
Task<void> adjOffThread(std::function<void()> work);

}  // namespace tvl
