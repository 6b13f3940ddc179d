// A reused queue waiter: items in order, stop signals before and during a
// wait, timeouts that do not leak into the next wait, a closed queue. Puts
// and signals come from another thread, as the relay and the janitor do.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <thread>

#include "core/async.h"

namespace tvl {
namespace {
using namespace std::chrono_literals;

// Runs one coroutine to its end on a single-threaded context.
void runTask(Task<void> task) {
  boost::asio::io_context io{1};
  std::exception_ptr err;
  boost::asio::co_spawn(io, std::move(task), [&](std::exception_ptr e) { err = e; });
  io.run();
  if (err) std::rethrow_exception(err);
}

Task<void> itemsThenStop(ByteQueue* q, Signal* stop, std::thread* feeder) {
  QueueWaiter waiter(q, nullptr, stop);
  for (int i = 0; i < 50; ++i) {
    Wake w = co_await waiter.next();
    EXPECT_EQ(w.kind, Wake::Item);
    if (w.kind != Wake::Item) co_return;
    EXPECT_EQ(*w.item, std::to_string(i));
  }
  Wake w = co_await waiter.next();  // the feeder fires the stop after the last item
  EXPECT_EQ(w.kind, Wake::Stopped);
  EXPECT_EQ(w.signal, 1);
  w = co_await waiter.next();  // and it stays stopped
  EXPECT_EQ(w.kind, Wake::Stopped);
  feeder->join();
}

TEST(QueueWaiter, TakesItemsInOrderUntilAStopFromAnotherThread) {
  ByteQueue q(8);
  Signal stop;
  std::thread feeder([&] {
    for (int i = 0; i < 50; ++i) {
      while (!q.tryPut(makeBytes(std::to_string(i)))) std::this_thread::sleep_for(1ms);
      if (i % 7 == 0) std::this_thread::sleep_for(2ms);  // some waits park, some find items
    }
    std::this_thread::sleep_for(20ms);
    stop.fire();
  });
  runTask(itemsThenStop(&q, &stop, &feeder));
}

Task<void> timeoutsThenItem(ByteQueue* q, Signal* stop) {
  QueueWaiter waiter(q, stop);
  for (int i = 0; i < 3; ++i) {
    Wake w = co_await waiter.next(5ms);
    EXPECT_EQ(w.kind, Wake::Timeout);
  }
  EXPECT_TRUE(q->tryPut(makeBytes("late")));  // the timed-out waits left it open to puts
  Wake w = co_await waiter.next(5ms);
  EXPECT_EQ(w.kind, Wake::Item);
  // A wait with a long timeout is not cut short by the earlier timers.
  auto started = std::chrono::steady_clock::now();
  std::thread later([q] {
    std::this_thread::sleep_for(30ms);
    q->tryPut(makeBytes("after"));
  });
  w = co_await waiter.next(10s);
  later.join();
  EXPECT_EQ(w.kind, Wake::Item);
  EXPECT_GE(std::chrono::steady_clock::now() - started, 25ms);
  q->close();
  w = co_await waiter.next();
  EXPECT_EQ(w.kind, Wake::Closed);
}

TEST(QueueWaiter, TimeoutsEndOnlyTheirOwnWaitAndAClosedQueueEndsIt) {
  ByteQueue q(4);
  Signal stop;
  runTask(timeoutsThenItem(&q, &stop));
}

Task<void> parkedThenStopped(ByteQueue* q, Signal* a, Signal* b, Signal* c) {
  QueueWaiter waiter(q, a, b, c);
  std::thread stopper([c] {
    std::this_thread::sleep_for(20ms);
    c->fire();
  });
  Wake w = co_await waiter.next();  // parked on an empty queue, ended by c
  stopper.join();
  EXPECT_EQ(w.kind, Wake::Stopped);
  EXPECT_EQ(w.signal, 2);
}

Task<void> stoppedBeforeFirstWait(ByteQueue* q, Signal* a) {
  QueueWaiter waiter(q, a);
  Wake w = co_await waiter.next();
  EXPECT_EQ(w.kind, Wake::Stopped);
  EXPECT_EQ(w.signal, 0);
}

TEST(QueueWaiter, SignalsEndAParkedWaitOrTheFirstOne) {
  ByteQueue q(4);
  Signal a, b, c;
  runTask(parkedThenStopped(&q, &a, &b, &c));
  Signal early;
  early.fire();
  q.tryPut(makeBytes("waiting"));  // a stop wins over a waiting item
  runTask(stoppedBeforeFirstWait(&q, &early));
}

}  // namespace
}  // namespace tvl
