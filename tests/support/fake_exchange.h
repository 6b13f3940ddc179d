// A request and response without sockets, for calling handlers and actions
// directly (say, as a request from another computer), and a way to run a
// coroutine to completion from a test.
#pragma once
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <exception>
#include <optional>

#include "http/exchange.h"

namespace tvltest {

class FakeRequest : public tvl::http::Request {
 public:
  std::string body;
  tvl::Task<tvl::http::Body> readBody(std::size_t limit) override {
    tvl::http::Body b;
    b.data = body.substr(0, limit);
    b.whole = body.size() <= limit;
    co_return b;
  }
};

class FakeResponse : public tvl::http::Response {
 public:
  std::string body;
  std::size_t writes = 0;
  bool goneNow = false;
  tvl::Task<bool> send(std::string_view b) override {
    started_ = true;
    body.append(b);
    co_return true;
  }
  tvl::Task<bool> write(std::string_view piece) override {
    started_ = true;
    ++writes;
    body.append(piece);
    co_return !gone_.fired();
  }
  tvl::Signal& clientGone() override { return gone_; }
  tvl::Signal gone_;
};

// Runs a coroutine on a private I/O context until it is done.
template <class T>
T runSync(tvl::Task<T> task) {
  boost::asio::io_context io;
  std::optional<T> out;
  std::exception_ptr err;
  boost::asio::co_spawn(io, std::move(task), [&](std::exception_ptr e, T v) {
    err = e;
    if (!e) out = std::move(v);
  });
  io.run();
  if (err) std::rethrow_exception(err);
  return std::move(*out);
}

inline void runSync(tvl::Task<void> task) {
  boost::asio::io_context io;
  std::exception_ptr err;
  boost::asio::co_spawn(io, std::move(task), [&](std::exception_ptr e) { err = e; });
  io.run();
  if (err) std::rethrow_exception(err);
}

}  // namespace tvltest
