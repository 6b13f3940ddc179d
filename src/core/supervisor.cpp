/*
 * Runs named coroutines and tracks each from spawn to completion. start() and once() both go
 * through launch(), which records the task and spawns it with finished() as its completion
 * handler; finished() drops the record, reports an exception and, for a restarting loop, launches
 * restartLater(), which waits and launches the next run. Every Run holds the Impl by shared_ptr,
 * so a completion that comes after the Supervisor is gone still finds its state. Once stop() has
 * set stopping, launch() refuses work and the task map can only shrink.
 */
#include "core/supervisor.h"

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <stdexcept>
#include <vector>

#include "core/error_line.h"

namespace asio = boost::asio;

namespace tvl {

struct Supervisor::Impl {
  mutable std::mutex mu;  // guards everything below but stop
  std::condition_variable ended;
  bool stopping = false;
  Backoff backoff;
  struct Running {
    Executor ex;
    std::shared_ptr<asio::cancellation_signal> cancel;
  };
  // Keyed by id, not name, since tasks may share a name. Ids are not reused, so a late cancel from
  // stop() cannot hit a newer task.
  std::map<std::uint64_t, Running> tasks;
  std::uint64_t lastId = 0;
  std::map<std::string, std::uint64_t> failures;
  Signal stop;
};

namespace {
using Steady = std::chrono::steady_clock;
using Impl = Supervisor::Impl;

// One start of a task. make is empty for a one-off task.
struct Run {
  std::shared_ptr<Impl> I;
  Executor ex;
  std::string name;
  std::function<Task<void>()> make;
  OnFailure onFailure = OnFailure::report;
  int quickFailures = 0;  // failures in a row, each soon after its start
};

std::string describe(std::exception_ptr e) {
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& x) {
    return x.what();
  } catch (...) {
    return "an unknown exception";
  }
}

std::string secondsText(std::chrono::milliseconds d) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%g s", double(d.count()) / 1000.0);
  return buf;
}

void launch(Run r, Task<void> task);

// The wait before a failed loop starts again: a task itself, so stop() ends it.
Task<void> restartLater(Run r, std::chrono::milliseconds wait) {
  co_await awaitSignal(&r.I->stop, nullptr, wait);
  if (r.I->stop.fired()) co_return;
  // If make() throws, the exception ends this waiting task, and finished() treats it as one more
  // failure of the loop.
  Task<void> next = r.make();
  launch(std::move(r), std::move(next));
}

void finished(Run r, std::uint64_t id, Steady::time_point began, std::exception_ptr e) {
  Impl& I = *r.I;
  bool stopping;
  Backoff b;
  {
    // State is copied out because launch() below takes mu again.
    std::lock_guard lk(I.mu);
    I.tasks.erase(id);
    stopping = I.stopping;
    b = I.backoff;
  }
  // What a cancelled task throws at stop is part of the stop.
  if (!e || stopping) {
    I.ended.notify_all();
    return;
  }
  std::string line = "The background task \"" + r.name + "\" failed: " + describe(e) + ".";
  if (r.onFailure == OnFailure::exitProcess) {
    writeErrorLine(line);
    std::_Exit(1);
  }
  bool again = r.onFailure == OnFailure::restart && r.make;
  std::chrono::milliseconds wait{0};
  if (again) {
    r.quickFailures = Steady::now() - began >= b.calm ? 0 : r.quickFailures + 1;
    wait = b.first;
    // With the defaults, the first quick failure waits 1 s, the second 2 s, the third 4 s; the
    // sixth reaches 32 s and is cut to 30 s. Stopping at most also keeps a long row of failures
    // from overflowing the wait.
    for (int i = 1; i < r.quickFailures && wait < b.most; ++i) wait *= 2;
    wait = std::min(wait, b.most);
    line += " It starts again in " + secondsText(wait) + ".";
  }
  // Counted once the line is out, so a count seen means the line was written.
  writeErrorLine(line);
  {
    std::lock_guard lk(I.mu);
    ++I.failures[r.name];
  }
  I.ended.notify_all();
  if (!again) return;
  // Takes a copy of r, because the next line moves r into the waiting task's own record.
  Task<void> later = restartLater(r, wait);
  launch(std::move(r), std::move(later));
}

void launch(Run r, Task<void> task) {
  auto cancel = std::make_shared<asio::cancellation_signal>();
  std::uint64_t id;
  {
    // Checking stopping and adding the record under one lock leaves no gap: either stop() finds
    // the task in the map, or the task is not started.
    std::lock_guard lk(r.I->mu);
    if (r.I->stopping) return;  // the task is dropped unstarted
    id = ++r.I->lastId;
    // Recorded before the spawn, since the task may end on another thread before co_spawn returns.
    r.I->tasks[id] = {r.ex, cancel};
  }
  // Copied first: r is moved into the handler within the same call. The handler also holds cancel,
  // so the signal outlives the record that finished() erases.
  Executor ex = r.ex;
  auto began = Steady::now();
  asio::co_spawn(ex, std::move(task),
                 asio::bind_cancellation_slot(cancel->slot(), [r = std::move(r), id, began, cancel](std::exception_ptr e) mutable {
                   finished(std::move(r), id, began, e);
                 }));
}

}  // namespace

Supervisor::Supervisor() : impl_(std::make_shared<Impl>()) {}
Supervisor::~Supervisor() = default;

void Supervisor::setBackoff(Backoff b) {
  std::lock_guard lk(impl_->mu);
  impl_->backoff = b;
}

void Supervisor::start(Executor ex, std::string name, std::function<Task<void>()> make, OnFailure onFailure) {
  Task<void> first = make();
  launch(Run{impl_, ex, std::move(name), std::move(make), onFailure}, std::move(first));
}

void Supervisor::once(Executor ex, std::string name, Task<void> task) {
  launch(Run{impl_, ex, std::move(name), {}, OnFailure::report}, std::move(task));
}

bool Supervisor::stop(std::chrono::milliseconds limit) {
  std::vector<std::pair<std::uint64_t, Impl::Running>> now;
  {
    std::lock_guard lk(impl_->mu);
    impl_->stopping = true;
    for (const auto& t : impl_->tasks) now.push_back(t);
  }
  impl_->stop.fire();
  // A signal is emitted on its task's own executor, and only while the task
  // still runs (its completion runs there too).
  for (auto& [id, t] : now)
    asio::post(t.ex, [I = impl_, id = id, cancel = t.cancel] {
      {
        std::lock_guard lk(I->mu);
        if (!I->tasks.count(id)) return;
      }
      cancel->emit(asio::cancellation_type::terminal);
    });
  // The completions run on the tasks' executors, so a caller that is the only thread running one
  // of them would block here until limit passes.
  std::unique_lock lk(impl_->mu);
  return impl_->ended.wait_for(lk, limit, [&] { return impl_->tasks.empty(); });
}

bool Supervisor::stopping() const {
  std::lock_guard lk(impl_->mu);
  return impl_->stopping;
}

Signal& Supervisor::stopSignal() { return impl_->stop; }

std::size_t Supervisor::running() const {
  std::lock_guard lk(impl_->mu);
  return impl_->tasks.size();
}

std::uint64_t Supervisor::failures(const std::string& name) const {
  std::lock_guard lk(impl_->mu);
  auto it = impl_->failures.find(name);
  return it == impl_->failures.end() ? 0 : it->second;
}

void FaultPoints::arm(const std::string& name) {
  std::lock_guard lk(mu_);
  armed_.insert(name);
  ++armedCount_;
}

void FaultPoints::hit(const std::string& name) {
  if (armedCount_.load() == 0) return;
  {
    std::lock_guard lk(mu_);
    auto it = armed_.find(name);
    if (it == armed_.end()) return;
    // Erases one entry by iterator; erasing by name would also drop further arms of the same name.
    armed_.erase(it);
    --armedCount_;
  }
  throw std::runtime_error("a fault injected into " + name);
}

}  // namespace tvl
