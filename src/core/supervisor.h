// The station's background work: loops that run for the life of the process
// (janitor, DuckDNS, tunnel, AutoDJ playout) and one-off tasks (a status
// push, a port mapping, a library measurement).
//
// Each task runs with a cancellation slot of its own and is counted until it
// ends, so stop() cancels every one and waits for them. An exception that
// escapes a task is never lost: it is written as one dated line on standard
// error; a loop then starts again after a back-off (1 s, doubling up to
// 30 s, back to 1 s after a minute without failure), or the process ends
// with status 1 where going on without the loop would be unsafe.
#pragma once
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "core/async.h"

namespace tvl {

enum class OnFailure {
  restart,      // a loop: a line, then it starts again after the back-off
  exitProcess,  // a line, then the process ends with status 1
  report,       // a one-off task: a line, nothing more
};

struct Backoff {
  std::chrono::milliseconds first{1000};
  std::chrono::milliseconds most{30000};
  std::chrono::milliseconds calm{60000};  // a run this long starts the back-off over
};

class Supervisor {
 public:
  Supervisor();
  ~Supervisor();
  Supervisor(const Supervisor&) = delete;
  Supervisor& operator=(const Supervisor&) = delete;

  void setBackoff(Backoff b);

  // Runs make() on ex as the task `name` (the name goes into the line).
  // make is called again for every restart, and moves with the task: it
  // returns a coroutine that takes what it needs as arguments (a coroutine
  // lambda with captures would lose them). Nothing starts once stop() began.
  void start(Executor ex, std::string name, std::function<Task<void>()> make,
             OnFailure onFailure = OnFailure::restart);
  // A one-off task (OnFailure::report).
  void once(Executor ex, std::string name, Task<void> task);

  // Cancels every task and waits up to `limit` for all of them to end; true
  // when they did. Later calls only wait.
  bool stop(std::chrono::milliseconds limit);
  bool stopping() const;
  // Fires when stop() begins: loops that wait on signals add it to theirs.
  Signal& stopSignal();

  std::size_t running() const;
  // How many times the task of that name has failed.
  std::uint64_t failures(const std::string& name) const;

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

// A test seam: a loop calls hit("janitor") once per pass, which throws when
// a test armed that name (once per arm).
class FaultPoints {
 public:
  void arm(const std::string& name);
  void hit(const std::string& name);

 private:
  std::atomic<int> armedCount_{0};  // the common case costs one load
  std::mutex mu_;
  std::multiset<std::string> armed_;
};

}  // namespace tvl
