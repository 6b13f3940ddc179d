// An I/O context of a test's own, run on a thread of its own until the end
// of the scope: a component tested without a station runs its loops here.
#pragma once
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <thread>

namespace tvltest {

struct OwnContext {
  boost::asio::io_context io;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work{io.get_executor()};
  std::thread t{[this] { io.run(); }};
  ~OwnContext() {
    work.reset();
    io.stop();
    t.join();
  }
};

}  // namespace tvltest
