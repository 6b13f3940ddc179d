#include "core/async.h"

#include <sys/resource.h>
#include <unistd.h>

#include <openssl/crypto.h>

#include "core/ids.h"
#include "core/worker_pool.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <array>
#include <deque>
#include <atomic>
#include <mutex>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;
using boost::system::error_code;

namespace tvl {
namespace {
constexpr auto tuple_awaitable = asio::as_tuple(asio::use_awaitable);

// Threads of its own rather than an asio::thread_pool, so that each thread
// can lower its own scheduling priority before it takes any work.
class WorkerPool {
 public:
  explicit WorkerPool(int threads) {
    for (int i = 0; i < threads; ++i)
      threads_.emplace_back([this] {
        lowerThisThreadsPriority();
        io_.run();
        OPENSSL_thread_stop();  // the hashing's per-thread state goes with the thread
      });
  }
  ~WorkerPool() {
    work_.reset();  // the threads end once the queued work is done
    for (auto& t : threads_) t.join();
  }
  Executor executor() { return io_.get_executor(); }

 private:
  static void lowerThisThreadsPriority() {
#ifdef __linux__
    // On Linux the nice value belongs to each thread: only this one drops.
    // At 10 it gets about a tenth of a core that an I/O thread also wants.
    ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), 10);
#endif
  }
  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> work_{io_.get_executor()};
  std::vector<std::thread> threads_;
};

// OpenSSL loads its configuration on first use and keeps an error state made
// then for that thread without ever freeing it: load it on the main thread,
// at start-up, so it is never a pool thread's that ends.
[[maybe_unused]] const bool opensslConfigLoaded = OPENSSL_init_crypto(OPENSSL_INIT_LOAD_CONFIG, nullptr) == 1;

std::mutex poolMu;
std::unique_ptr<WorkerPool> pool;

// Owner of the channels' services: made once, never run, never destroyed.
Executor channelExecutor() {
  static auto* ctx = new asio::io_context();
  return ctx->get_executor();
}

Executor workerPool() {
  std::lock_guard lk(poolMu);
  if (!pool) pool = std::make_unique<WorkerPool>(2);
  return pool->executor();
}

// Runs work on the pool and posts its outcome to the handler's associated
// executor (the awaiting coroutine's), holding that executor's work until
// then. Result is the value the work returns; void work completes with the
// exception alone.
template <class Result>
struct PoolSignature {
  using type = void(std::exception_ptr, Result);
};
template <>
struct PoolSignature<void> {
  using type = void(std::exception_ptr);
};

template <class Result, class Token>
auto asyncOnPool(std::function<Result()> work, Token&& token) {
  using Sig = typename PoolSignature<Result>::type;
  return asio::async_initiate<Token, Sig>(
      [](auto handler, std::function<Result()> work) {
        auto home = asio::make_work_guard(asio::get_associated_executor(handler));
        asio::post(workerPool(), [handler = std::move(handler), work = std::move(work),
                                  home = std::move(home)]() mutable {
          std::exception_ptr err;
          if constexpr (std::is_void_v<Result>) {
            try {
              work();
            } catch (...) {
              err = std::current_exception();
            }
            auto ex = home.get_executor();
            asio::post(ex, [handler = std::move(handler), err, home = std::move(home)]() mutable {
              std::move(handler)(err);
            });
          } else {
            Result out{};
            try {
              out = work();
            } catch (...) {
              err = std::current_exception();
            }
            auto ex = home.get_executor();
            asio::post(ex, [handler = std::move(handler), err, out = std::move(out),
                            home = std::move(home)]() mutable { std::move(handler)(err, std::move(out)); });
          }
        });
      },
      token, std::move(work));
}
}  // namespace

void stopWorkerPool() {
  std::lock_guard lk(poolMu);
  pool.reset();
}

Task<void> sleepFor(std::chrono::steady_clock::duration d) {
  asio::steady_timer t(co_await asio::this_coro::executor, d);
  co_await t.async_wait(tuple_awaitable);
}

// Neither is a coroutine: the work crosses no coroutine frame of ours (g++ 12
// has destroyed a std::function temporary twice in a co_await expression).
Task<std::string> onWorkerPool(std::function<std::string()> work) {
  // The work is handed to the pool and its result posted back to the
  // awaiting coroutine's executor. (Posting a coroutine to the pool would
  // not move it at all: it resumes on its own executor.)
  return asyncOnPool<std::string>(std::move(work), asio::use_awaitable);
}

Task<void> runOnWorkerPool(std::function<void()> work) {
  return asyncOnPool<void>(std::move(work), asio::use_awaitable);
}

Task<std::string> hashPwAsync(std::string password, std::string salt) {
  return onWorkerPool([password = std::move(password), salt = std::move(salt)] { return hashPw(password, salt); });
}

// ---- Signal: a flag, hooks for queue waiters, and a channel that is only
// ever closed. Most signals are only seen through hooks (a listener's stream
// holds several), so the channel is made for the first plain waiter only.
using SignalChannel = asio::experimental::concurrent_channel<void(error_code)>;
struct Signal::Impl {
  std::atomic<bool> fired{false};
  std::mutex mu;  // guards ch, nextHook and hooks
  std::unique_ptr<SignalChannel> ch;
  std::uint64_t nextHook = 0;
  // Waiters on a queue that this signal must wake: called once at fire().
  std::vector<std::pair<std::uint64_t, std::function<void()>>> hooks;

  SignalChannel& channel() {
    std::lock_guard lk(mu);
    if (!ch) {
      ch = std::make_unique<SignalChannel>(channelExecutor(), 0);
      if (fired.load()) ch->close();  // else fire() closes it, under mu
    }
    return *ch;
  }
};

Signal::Signal() : impl_(std::make_unique<Impl>()) {}
Signal::~Signal() = default;
void Signal::fire() {
  if (impl_->fired.exchange(true)) return;
  std::vector<std::pair<std::uint64_t, std::function<void()>>> hooks;
  {
    std::lock_guard lk(impl_->mu);
    if (impl_->ch) impl_->ch->close();
    hooks.swap(impl_->hooks);
  }
  for (auto& [id, fn] : hooks) fn();
}
bool Signal::fired() const { return impl_->fired.load(); }

// ---- ByteQueue
namespace {
// A listener's queue is empty nearly always (its stream takes each chunk as
// it comes), and an empty std::deque still holds its first 512-byte block;
// this one holds a deque only while items wait.
template <class T>
class LazyDeque {
 public:
  bool empty() const { return !d_ || d_->empty(); }
  std::size_t size() const { return d_ ? d_->size() : 0; }
  void push_back(T v) {
    if (!d_) d_ = std::make_unique<std::deque<T>>();
    d_->push_back(std::move(v));
  }
  T& front() { return d_->front(); }
  T& back() { return d_->back(); }
  void pop_front() {
    d_->pop_front();
    if (d_->empty()) d_.reset();
  }
  void clear() { d_.reset(); }

 private:
  std::unique_ptr<std::deque<T>> d_;
};

template <class... Signatures>
struct LazyBufferTraits : asio::experimental::channel_traits<Signatures...> {
  template <class... New>
  struct rebind {
    using other = LazyBufferTraits<New...>;
  };
  template <class Element>
  struct container {
    using type = LazyDeque<Element>;
  };
};
}  // namespace

struct ByteQueue::Impl {
  explicit Impl(std::size_t cap) : ch(channelExecutor(), cap) {}
  asio::experimental::basic_concurrent_channel<Executor, LazyBufferTraits<>, void(error_code, Bytes)> ch;
  std::atomic<bool> closed{false};
};

ByteQueue::ByteQueue(std::size_t capacity)
    : capacity_(capacity), impl_(std::make_unique<Impl>(capacity)) {}
ByteQueue::~ByteQueue() = default;

bool ByteQueue::tryPut(Bytes b) {
  // Empty items are the waiters' wake-ups (see QueueWaiter).
  if (!b || impl_->closed.load()) return false;
  return impl_->ch.try_send(error_code{}, std::move(b));
}

std::optional<Bytes> ByteQueue::tryTake() {
  for (;;) {
    bool wakeUp = false;  // a waiter's left-over nudge: skipped
    std::optional<Bytes> got;
    impl_->ch.try_receive([&](error_code ec, Bytes b) {
      if (ec) return;
      if (b) got = std::move(b);
      else wakeUp = true;
    });
    if (!wakeUp) return got;
  }
}

void ByteQueue::close() {
  // A closed concurrent_channel drops what it buffered; readers of a closed
  // queue are told so at once, which is what every caller wants (the stream
  // ends). Items already taken stay valid since they are shared.
  if (!impl_->closed.exchange(true)) impl_->ch.close();
}
bool ByteQueue::closed() const { return impl_->closed.load(); }

// ---- waiting for whichever comes first
namespace {
Task<Wake> waitSignal(Signal* s, int index) {
  auto [ec] = co_await s->impl().channel().async_receive(tuple_awaitable);
  (void)ec;
  co_return Wake{Wake::Stopped, nullptr, index};
}

Task<Wake> waitTimer(std::chrono::steady_clock::duration d) {
  asio::steady_timer t(co_await asio::this_coro::executor, d);
  auto [ec] = co_await t.async_wait(tuple_awaitable);
  (void)ec;
  co_return Wake{Wake::Timeout, nullptr};
}

Task<Wake> raceFrom(std::vector<Task<Wake>>& tasks, std::size_t i) {
  if (i + 1 == tasks.size()) co_return co_await std::move(tasks[i]);
  auto r = co_await (std::move(tasks[i]) || raceFrom(tasks, i + 1));
  co_return std::visit([](auto&& w) -> Wake { return std::move(w); }, std::move(r));
}
}  // namespace

namespace {
// What is there already, without suspending; Timeout means nothing yet.
Wake readyNow(ByteQueue* q, const std::array<Signal*, 3>& sigs) {
  for (int i = 0; i < 3; ++i)
    if (sigs[i] && sigs[i]->fired()) return Wake{Wake::Stopped, nullptr, i};
  if (q) {
    if (auto b = q->tryTake()) return Wake{Wake::Item, std::move(*b)};
    if (q->closed()) return Wake{Wake::Closed, nullptr};
  }
  return Wake{Wake::Timeout, nullptr};
}

// Signals and a timer only: a queue is waited on by a QueueWaiter.
std::vector<Task<Wake>> waiters(const std::array<Signal*, 3>& sigs, Timeout timeout) {
  std::vector<Task<Wake>> tasks;
  for (int i = 0; i < 3; ++i)
    if (sigs[i]) tasks.push_back(waitSignal(sigs[i], i));
  if (timeout) tasks.push_back(waitTimer(*timeout));
  return tasks;
}
}  // namespace

namespace {
std::uint64_t addHook(Signal& s, std::function<void()> fn) {
  auto& im = s.impl();
  std::lock_guard lk(im.mu);
  std::uint64_t id = ++im.nextHook;
  im.hooks.emplace_back(id, std::move(fn));
  return id;
}

void removeHook(Signal& s, std::uint64_t id) {
  auto& im = s.impl();
  std::lock_guard lk(im.mu);
  std::erase_if(im.hooks, [id](const auto& h) { return h.first == id; });
}
}  // namespace

SignalHook::SignalHook(Signal* s, std::function<void()> fn) : s_(s) {
  auto done = std::make_shared<std::atomic<bool>>(false);
  auto once = [done, fn = std::move(fn)] {
    if (!done->exchange(true)) fn();
  };
  id_ = addHook(*s, once);
  // A signal that fired before the hook was in place never calls it.
  if (s->fired()) once();
}

SignalHook::~SignalHook() {
  if (id_) removeHook(*s_, id_);
}

// A wait on the queue is the only pending operation. A signal or the timeout
// wakes it with an empty item handed over through the queue itself, on the
// waiter's own executor, so it never races the waiter's own steps. (Cancelling
// the receive instead would leave this Asio's buffered channel refusing every
// put until the next receive.)
struct QueueWaiter::State {
  ByteQueue* q = nullptr;
  Executor ex;
  bool waiting = false;  // these four are touched only on ex
  int fired = -1;
  bool timedOut = false;
  std::uint64_t wait = 0;  // which wait a timer belongs to

  // A full queue needs no nudge: its items wake the waiter anyway.
  void nudge() { q->impl().ch.try_send(error_code{}, Bytes{}); }
};

QueueWaiter::QueueWaiter(ByteQueue* q, Signal* a, Signal* b, Signal* c)
    : q_(q), sigs_{a, b, c}, st_(std::make_shared<State>()) {
  st_->q = q;
}

QueueWaiter::~QueueWaiter() {
  if (!hooked_) return;
  for (int i = 0; i < 3; ++i)
    if (sigs_[i]) removeHook(*sigs_[i], hookIds_[i]);
}

Task<Wake> QueueWaiter::next(Timeout timeout) {
  std::array<Signal*, 3> sigs{sigs_[0], sigs_[1], sigs_[2]};
  auto st = st_;
  if (!hooked_) {
    Wake now = readyNow(q_, sigs);
    if (now.kind != Wake::Timeout) co_return now;
    // Hooked on the first wait, once the waiter's executor is known.
    hooked_ = true;
    st->ex = co_await asio::this_coro::executor;
    for (int i = 0; i < 3; ++i) {
      if (!sigs_[i]) continue;
      hookIds_[i] = addHook(*sigs_[i], [st, i] {
        asio::post(st->ex, [st, i] {
          if (st->fired < 0) st->fired = i;
          // While it waits, the queue is alive: its owner is the waiter.
          if (st->waiting) st->nudge();
        });
      });
    }
    // A signal that fired before its hook was in place is seen here.
    now = readyNow(q_, sigs);
    if (now.kind != Wake::Timeout) co_return now;
  }
  // From here on the hooks report the signals; an item already waiting
  // comes straight out of the receive below.
  std::optional<asio::steady_timer> timer;
  st->timedOut = false;
  std::uint64_t thisWait = ++st->wait;
  if (timeout) {
    timer.emplace(st->ex, *timeout);
    timer->async_wait([st, thisWait](error_code ec) {
      // A timer that expired as its wait ended must not end the next one.
      if (ec || !st->waiting || st->wait != thisWait) return;
      st->timedOut = true;
      st->nudge();
    });
  }
  for (;;) {
    if (st->fired >= 0) co_return Wake{Wake::Stopped, nullptr, st->fired};
    if (st->timedOut) co_return Wake{Wake::Timeout, nullptr};
    st->waiting = true;
    auto [ec, item] = co_await q_->impl().ch.async_receive(tuple_awaitable);
    st->waiting = false;
    if (!ec && !item) continue;  // a nudge: look at the signals and the timer again
    if (timer) timer->cancel();
    if (!ec) co_return Wake{Wake::Item, std::move(item)};
    for (int i = 0; i < 3; ++i)
      if (sigs[i] && sigs[i]->fired()) co_return Wake{Wake::Stopped, nullptr, i};
    co_return Wake{Wake::Closed, nullptr};
  }
}

Task<Wake> awaitNext(ByteQueue* q, Signal* a, Signal* b, Signal* c, Timeout timeout) {
  if (q) {
    QueueWaiter once(q, a, b, c);
    co_return co_await once.next(timeout);
  }
  std::array<Signal*, 3> sigs{};
  sigs[0] = a;
  sigs[1] = b;
  sigs[2] = c;
  Wake now = readyNow(nullptr, sigs);
  if (now.kind != Wake::Timeout) co_return now;
  std::vector<Task<Wake>> tasks = waiters(sigs, timeout);
  if (tasks.empty()) co_return now;
  co_return co_await raceFrom(tasks, 0);
}

Task<bool> awaitSignal(Signal* a, Signal* b, Timeout timeout) {
  Wake w = co_await awaitNext(nullptr, a, b, nullptr, timeout);
  co_return w.kind == Wake::Stopped;
}

// ---- AsyncMutex: a channel of capacity one used as a semaphore.
struct AsyncMutex::Impl {
  Impl() : ch(channelExecutor(), 1) {}
  asio::experimental::concurrent_channel<void(error_code)> ch;
};
AsyncMutex::AsyncMutex() : impl_(std::make_unique<Impl>()) {}
AsyncMutex::~AsyncMutex() = default;
Task<void> AsyncMutex::lock() { co_await impl_->ch.async_send(error_code{}, tuple_awaitable); }
void AsyncMutex::unlock() { impl_->ch.try_receive([](error_code) {}); }

}  // namespace tvl
