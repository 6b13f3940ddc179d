// Coroutine building blocks shared by every subsystem: the task type, timers,
// the hashing worker pool, bounded byte queues and one-shot stop signals.
// Asio's heavy headers stay in async.cpp; this header only names the types.
#pragma once
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace tvl {

template <class T = void>
using Task = boost::asio::awaitable<T>;
using Executor = boost::asio::any_io_executor;

// An immutable run of bytes shared by every holder (an audio chunk, a camera
// record, an encoded event): handed to many queues, never copied per reader.
using Bytes = std::shared_ptr<const std::string>;
inline Bytes makeBytes(std::string s) { return std::make_shared<const std::string>(std::move(s)); }

// Waits on a timer of the calling coroutine's executor.
Task<void> sleepFor(std::chrono::steady_clock::duration d);

// Runs work on the worker pool, whose threads run at a low scheduling
// priority so that slow work never starves the I/O threads, and resumes the
// caller on its own executor afterwards. An exception of work is rethrown.
Task<std::string> onWorkerPool(std::function<std::string()> work);

// Computes the password hash on the worker pool (see onWorkerPool), so no
// I/O thread and no lock waits for it.
Task<std::string> hashPwAsync(std::string password, std::string salt);

// Lets the worker pool finish its work and joins its threads; the next use
// makes a new pool.
void stopWorkerPool();

// Queues, signals and the coroutine mutex live on a context of their own that
// is never run and never destroyed; their completions run on the awaiting
// coroutine's executor. So they may outlive the station's I/O context.

// A one-shot signal: fired once, seen by every present and future waiter.
class Signal {
 public:
  Signal();
  ~Signal();
  Signal(const Signal&) = delete;
  Signal& operator=(const Signal&) = delete;
  void fire();  // thread-safe, idempotent
  bool fired() const;
  struct Impl;
  Impl& impl() { return *impl_; }

 private:
  std::unique_ptr<Impl> impl_;
};

// Calls fn once when the signal fires (at once if it has fired already), on
// the firing thread, so fn must not block; usually it posts to an executor.
// Removed when the hook is destroyed, though a fire() that is under way may
// still call fn once: fn owns whatever it touches.
class SignalHook {
 public:
  SignalHook(Signal* s, std::function<void()> fn);
  ~SignalHook();
  SignalHook(const SignalHook&) = delete;
  SignalHook& operator=(const SignalHook&) = delete;

 private:
  Signal* s_;
  std::uint64_t id_ = 0;
};

// A bounded queue of byte runs with a non-blocking put. The producer never
// waits: a full queue refuses the item and the caller decides what that means.
class ByteQueue {
 public:
  explicit ByteQueue(std::size_t capacity);
  ~ByteQueue();
  ByteQueue(const ByteQueue&) = delete;
  ByteQueue& operator=(const ByteQueue&) = delete;
  bool tryPut(Bytes b);           // false when full or closed
  std::optional<Bytes> tryTake();  // an item if one is waiting
  void close();                   // readers drain what is left, then see closed
  bool closed() const;
  std::size_t capacity() const { return capacity_; }
  struct Impl;
  Impl& impl() { return *impl_; }

 private:
  std::size_t capacity_;
  std::unique_ptr<Impl> impl_;
};

// Whichever comes first: an item from the queue, the queue closing, one of
// the signals firing, or the timeout passing.
struct Wake {
  enum Kind { Item, Closed, Stopped, Timeout } kind;
  Bytes item;
  int signal = -1;  // index of the signal that fired, for Stopped
};
// Null signals are left out; Wake::signal is 0, 1 or 2 for a, b or c.
using Timeout = std::optional<std::chrono::steady_clock::duration>;
Task<Wake> awaitNext(ByteQueue* q, Signal* a, Signal* b = nullptr, Signal* c = nullptr,
                     Timeout timeout = std::nullopt);

// The same wait, again and again on one queue: the signals are hooked once
// for the waiter's life, so each wait costs a single channel receive. A
// stream that takes thousands of items uses one of these.
class QueueWaiter {
 public:
  QueueWaiter(ByteQueue* q, Signal* a, Signal* b = nullptr, Signal* c = nullptr);
  ~QueueWaiter();
  QueueWaiter(const QueueWaiter&) = delete;
  QueueWaiter& operator=(const QueueWaiter&) = delete;
  Task<Wake> next(Timeout timeout = std::nullopt);
  struct State;

 private:
  ByteQueue* q_;
  Signal* sigs_[3];
  std::uint64_t hookIds_[3] = {0, 0, 0};
  bool hooked_ = false;
  std::shared_ptr<State> st_;
};

// Waits until one of the signals fires or the timeout passes; true if fired.
Task<bool> awaitSignal(Signal* a, Signal* b = nullptr, Timeout timeout = std::nullopt);

// A coroutine mutex: waiters are suspended, never block a thread.
class AsyncMutex {
 public:
  AsyncMutex();
  ~AsyncMutex();
  Task<void> lock();
  void unlock();
  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace tvl
