// Deadlines that grow with the bytes moved: a client must keep an average
// rate, so one that trickles a byte at a time cannot hold a connection, and
// a slow one that keeps moving is still served.
#pragma once
#include <chrono>
#include <cstddef>

#include "http/service.h"

namespace tvl::http {

using PaceClock = std::chrono::steady_clock;

// How long writing a reply of this many bytes may take in all.
PaceClock::duration replyWriteTime(const HttpLimits& l, std::size_t bytes);

// When a body that began at `start` and has brought `received` bytes so far
// falls below the least average rate.
PaceClock::time_point bodyDeadline(const HttpLimits& l, PaceClock::time_point start, std::size_t received);

}  // namespace tvl::http
