// Password hashes for sign-in, setup, the password change and the relay
// feed: computed on the worker pool, with a bound on how many may wait for
// it, in all and per client address.
#pragma once
#include <cstddef>
#include <functional>
#include <string>

#include "core/addr_slots.h"
#include "core/api_error.h"
#include "core/async.h"

namespace tvl {

struct PwHashGate {
  // One hash costs about 50 ms of a pool thread; with this many waiting, the
  // last is done within about half a second on the pool's two threads.
  std::size_t maxPending = 16;
  // A quarter of them per address: one address that floods cannot fill the
  // gate and lock everybody else out. A person hashes one at a time.
  std::size_t maxPerAddr = 4;
  AddrSlots pending;
  // Awaited by every admitted hash just before it runs; empty in the
  // station. Tests hold hashes in flight here. Set before serving starts.
  std::function<Task<void>()> beforeHash;
};

// The refusal of an attempt that finds the gate full.
inline ApiErr errServerBusy() { return ApiErr(503, "The server is busy; please try again shortly.", "server_busy"); }

// hashPw of password and salt on the worker pool, for a request of client
// address addr. Throws at once when maxPending hashes are already waiting or
// running (errServerBusy) or maxPerAddr of addr (errTooMany): an attempt
// that waits holds no thread and no lock, and there are few of them.
Task<std::string> hashPwGated(PwHashGate& gate, std::string addr, std::string password, std::string salt);

}  // namespace tvl
