// Reply data copied for peers that have not taken it yet (HTTP/2 streams
// wait for their flow-control windows), counted per connection and for the
// whole server: peers that never open their windows cannot make the station
// hold more than the two budgets, however many streams they open.
#pragma once
#include <atomic>
#include <cstddef>

namespace tvl::http {

// The server's count, shared by the connections of every I/O thread.
class ReplyPool {
 public:
  // Takes n bytes if they fit under the limit; nothing otherwise.
  bool take(std::size_t n, std::size_t limit);
  void give(std::size_t n) { used_.fetch_sub(n, std::memory_order_relaxed); }
  std::size_t used() const { return used_.load(std::memory_order_relaxed); }

 private:
  std::atomic<std::size_t> used_{0};
};

// One connection's share of the pool, kept on the connection's executor.
class ReplyAccount {
 public:
  ReplyAccount(ReplyPool& pool, std::size_t limit, std::size_t poolLimit)
      : pool_(pool), limit_(limit), poolLimit_(poolLimit) {}
  ~ReplyAccount() { pool_.give(used_); }
  ReplyAccount(const ReplyAccount&) = delete;
  ReplyAccount& operator=(const ReplyAccount&) = delete;

  // Takes n bytes from both budgets, or from neither.
  bool take(std::size_t n);
  void give(std::size_t n);
  std::size_t used() const { return used_; }

 private:
  ReplyPool& pool_;
  std::size_t limit_, poolLimit_;
  std::size_t used_ = 0;
};

}  // namespace tvl::http
