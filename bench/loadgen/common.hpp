// Shared vocabulary of the load generator: one thread, one io_context,
// coroutines for every connection, steady-clock time stamps.
#pragma once
#include <boost/asio.hpp>
#include <boost/asio/experimental/as_tuple.hpp>

#include <chrono>
#include <string>

namespace bench {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;
template <class T = void>
using Task = asio::awaitable<T>;
constexpr auto useTuple = asio::experimental::as_tuple(asio::use_awaitable);

inline double msBetween(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double, std::milli>(b - a).count();
}

inline Task<void> sleepFor(Clock::duration d) {
  asio::steady_timer t(co_await asio::this_coro::executor, d);
  co_await t.async_wait(useTuple);
}

inline Task<void> sleepUntil(Clock::time_point at) {
  asio::steady_timer t(co_await asio::this_coro::executor, at);
  co_await t.async_wait(useTuple);
}

}  // namespace bench
