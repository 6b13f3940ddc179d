// The connections that wait for a request and serve nobody: when the
// descriptors run out, the ones that have waited longest are closed to make
// room, so new clients are still answered. Used from every I/O thread.
#pragma once
#include <cstddef>
#include <functional>
#include <memory>

#include "core/async.h"

namespace tvl::http {

class IdleConnections {
 public:
  // Held while the connection waits; letting go of it takes it off the list.
  using Mark = std::shared_ptr<void>;

  IdleConnections();
  ~IdleConnections();
  IdleConnections(const IdleConnections&) = delete;

  // Lists a waiting connection. `close` runs on `ex` (the connection's own
  // executor, where the mark is let go of), and only while the mark is held.
  Mark enter(Executor ex, std::function<void()> close);
  // Closes up to n of the longest waiting; how many were listed.
  std::size_t closeOldest(std::size_t n);
  std::size_t size() const;

 private:
  struct List;
  std::shared_ptr<List> list_;
};

}  // namespace tvl::http
