// "/api/events": a listener's event channel, as a server-sent event stream
// or, with poll=1, as long polling. Both read the listener's own queue;
// a newer connection of the same listener replaces the older one.
#include <vector>

#include "audience/events.h"
#include "audience/handlers.h"
#include "audience/limits.h"
#include "audience/register.h"
#include "core/json_text.h"
#include "audience/audience.h"
#include "http/routes.h"

namespace tvl {
namespace {

using Steady = std::chrono::steady_clock;

Task<void> answerGone(http::Response& res) {
  nlohmann::json body = {{"ok", false}, {"error", "Your session has ended."}, {"code", "gone"}};
  co_await http::writeJSON(res, 410, body);
}

// A sign of life of the listener, when it is still registered.
void touch(Audience& s, const std::string& id) {
  std::lock_guard lk(s.mu);
  if (Listener* l = s.listeners.byId(id)) l->Seen = s.clock.now();
}

// Each connection keeps its own reference to the queue it waits on, so the
// queue outlives every wait on it, also when the register drops it or the
// station shuts down with the connection open.

// Installs a fresh stream queue in place of any older one. Returns the
// queue and the encoded hello, or no queue for a bad credential.
std::shared_ptr<ByteQueue> openStream(Audience& s, const std::string& id, const std::string& key, std::string& hello) {
  std::lock_guard lk(s.mu);
  Listener* l = s.listeners.find(id, key);
  if (!l) return nullptr;
  closeEventsLocked(*l);
  l->events = std::make_shared<ByteQueue>(audience::kStreamQueue);
  l->poll = false;
  l->Seen = s.clock.now();
  hello = encodeJSON(helloEventLocked(s, *l));
  return l->events;
}

// Removes the queue when it is still this connection's.
void closeStream(Audience& s, const std::string& id, const std::shared_ptr<ByteQueue>& q) {
  std::lock_guard lk(s.mu);
  Listener* l = s.listeners.byId(id);
  if (l && l->events == q) {
    l->events.reset();
    l->Seen = s.clock.now();
  }
}

std::string frame(const std::string& encoded) { return "data: " + encoded + "\n\n"; }

Task<void> serveStream(Audience& s, const std::string& id, const std::string& key, http::Response& res) {
  std::string hello;
  std::shared_ptr<ByteQueue> q = openStream(s, id, key, hello);
  if (!q) co_return co_await answerGone(res);
  res.setStatus(200);
  res.setHeader("Content-Type", "text/event-stream; charset=utf-8");
  res.setHeader("Cache-Control", "no-store");
  res.setHeader("X-Accel-Buffering", "no");
  std::string piece = frame(hello);
  bool ok = co_await res.write(piece);
  const auto every = s.timing.sseKeepAlive;
  auto beat = Steady::now() + every;
  while (ok) {
    auto now = Steady::now();
    if (now >= beat) {
      piece = ": canli\n\n";
      ok = co_await res.write(piece);
      beat = std::max(beat + every, now);
      touch(s, id);
      continue;
    }
    Timeout wait = beat - now;
    Wake w = co_await awaitNext(q.get(), &res.clientGone(), nullptr, nullptr, wait);
    if (w.kind == Wake::Item) {
      piece = frame(*w.item);
      ok = co_await res.write(piece);
    } else if (w.kind != Wake::Timeout) {
      break;  // replaced, removed, or the client left
    }
  }
  closeStream(s, id, q);
}

// An open long poll: the queue it reads and the signal that answers it
// early when newer polls of the same listener push it out.
struct PollSeat {
  std::shared_ptr<ByteQueue> q;
  std::shared_ptr<Signal> pushedOut;
};

// Takes the poll's queue (a fresh one unless the listener is already
// polling) and the hello when one is due. No queue for a bad credential.
// A page holds one poll at a time (two while it restarts its loop): beyond
// that the oldest is answered at once, so one listener cannot pile them up.
PollSeat openPoll(Audience& s, const std::string& id, const std::string& key, bool first, std::vector<Bytes>& list) {
  std::lock_guard lk(s.mu);
  Listener* l = s.listeners.find(id, key);
  if (!l) return {};
  bool hello = first;
  if (!l->poll || !l->events) {
    closeEventsLocked(*l);
    l->events = std::make_shared<ByteQueue>(audience::kPollQueue);
    l->poll = true;
    hello = true;
  }
  l->Seen = s.clock.now();
  if (hello) list.push_back(makeBytes(encodeJSON(helloEventLocked(s, *l))));
  PollSeat seat{l->events, std::make_shared<Signal>()};
  l->polls.push_back(seat.pushedOut);
  while (l->polls.size() > audience::kPollsPerListener) {
    l->polls.front()->fire();
    l->polls.pop_front();
  }
  return seat;
}

// The poll is over: its seat goes, and it counts as a sign of life.
void leavePoll(Audience& s, const std::string& id, const PollSeat& seat) {
  std::lock_guard lk(s.mu);
  Listener* l = s.listeners.byId(id);
  if (!l) return;
  std::erase(l->polls, seat.pushedOut);
  l->Seen = s.clock.now();
}

Task<void> servePoll(Audience& s, const std::string& id, const std::string& key, bool first, http::Response& res) {
  std::vector<Bytes> list;
  PollSeat seat = openPoll(s, id, key, first, list);
  if (!seat.q) co_return co_await answerGone(res);
  bool pushedOut = false;
  if (list.empty()) {
    Timeout wait = s.timing.pollWait;
    Wake w = co_await awaitNext(seat.q.get(), &res.clientGone(), seat.pushedOut.get(), nullptr, wait);
    if (w.kind == Wake::Stopped && w.signal == 0) {
      leavePoll(s, id, seat);
      co_return;  // the client left: nobody to answer
    }
    pushedOut = w.kind == Wake::Stopped;
    if (w.kind == Wake::Item) list.push_back(std::move(w.item));
  }
  // A poll pushed out answers empty: what waits is for the newer poll.
  while (!pushedOut && list.size() < audience::kPollBatch) {
    auto b = seat.q->tryTake();
    if (!b) break;
    list.push_back(std::move(*b));
  }
  leavePoll(s, id, seat);
  // The events are already encoded: the answer is put together around them
  // (members in sorted order, like every reply).
  std::string body = "{\"ev\":[";
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (i) body += ',';
    body += *list[i];
  }
  body += "],\"ok\":true}\n";
  res.setStatus(200);
  res.setHeader("Content-Type", "application/json; charset=utf-8");
  res.setHeader("Cache-Control", "no-store");
  co_await res.send(body);
}

}  // namespace

Task<void> handleEvents(Audience& s, http::Request& req, http::Response& res) {
  std::string id = req.queryParam("id");
  std::string key = req.queryParam("key");
  if (req.queryParam("poll") == "1") {
    bool first = req.queryParam("first") == "1";
    co_return co_await servePoll(s, id, key, first, res);
  }
  co_await serveStream(s, id, key, res);
}

}  // namespace tvl
