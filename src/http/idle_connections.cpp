/*
 * Keeps waiting connections in order of arrival behind one mutex, so the oldest can be closed from
 * another thread. A waiter leaves the list when its mark is dropped or when closeOldest takes it,
 * and whichever gets the lock first clears the close function so that the other leaves the list
 * alone. The closing itself is posted to the waiter's executor, outside the lock.
 */
#include "http/idle_connections.h"

#include <boost/asio/post.hpp>
#include <list>
#include <mutex>
#include <vector>

namespace tvl::http {

namespace {
struct Waiter {
  Executor ex;
  std::function<void()> close;
  bool held = true;  // read and written on ex only
};
}  // namespace

// Shared with every mark, so one let go after IdleConnections is gone still finds the mutex and
// the list.
struct IdleConnections::List {
  mutable std::mutex mu;
  std::list<std::shared_ptr<Waiter>> oldestFirst;
};

IdleConnections::IdleConnections() : list_(std::make_shared<List>()) {}
IdleConnections::~IdleConnections() = default;

IdleConnections::Mark IdleConnections::enter(Executor ex, std::function<void()> close) {
  auto w = std::make_shared<Waiter>(Waiter{std::move(ex), std::move(close)});
  std::list<std::shared_ptr<Waiter>>::iterator at;
  {
    std::lock_guard lk(list_->mu);
    at = list_->oldestFirst.insert(list_->oldestFirst.end(), w);
  }
  // `at` stays valid until closeOldest takes the waiter off, which it marks
  // by clearing its close function under the lock.
  return Mark(w.get(), [list = list_, w, at](void*) {
    w->held = false;
    std::lock_guard lk(list->mu);
    if (w->close) {
      w->close = nullptr;
      list->oldestFirst.erase(at);
    }
  });
}

std::size_t IdleConnections::closeOldest(std::size_t n) {
  std::vector<std::pair<std::shared_ptr<Waiter>, std::function<void()>>> taken;
  {
    std::lock_guard lk(list_->mu);
    while (taken.size() < n && !list_->oldestFirst.empty()) {
      auto w = std::move(list_->oldestFirst.front());
      list_->oldestFirst.pop_front();
      taken.emplace_back(w, std::move(w->close));
      w->close = nullptr;
    }
  }
  for (auto& [w, close] : taken)
    boost::asio::post(w->ex, [w, close = std::move(close)] {
      // The mark may have been dropped between the post and this call, and then nothing is closed.
      if (w->held) close();
    });
  return taken.size();
}

std::size_t IdleConnections::size() const {
  std::lock_guard lk(list_->mu);
  return list_->oldestFirst.size();
}

}  // namespace tvl::http
