#include "reach/tunnel.h"

#include <algorithm>

#include "core/server.h"
#include "reach/child_proc.h"
#include "reach/tunnel_state.h"

namespace tvl {
namespace {

// Every tunnel record of the process, so the interrupt handler can reach
// the running clients. Never destroyed: the handler may run at any time.
std::mutex& registryMu() {
  static auto* m = new std::mutex;
  return *m;
}
std::vector<TunnelState*>& registry() {
  static auto* r = new std::vector<TunnelState*>;
  return *r;
}

// Joins loops that have ended. The caller holds the tunnel lock; a loop
// marks itself done only after its last use of the lock.
void reapLoopsLocked(TunnelState& t) {
  for (auto it = t.loops.begin(); it != t.loops.end();) {
    if (it->done->load()) {
      it->thread.join();
      it = t.loops.erase(it);
    } else {
      ++it;
    }
  }
}

}  // namespace

TunnelState::TunnelState() {
  std::lock_guard lk(registryMu());
  registry().push_back(this);
}

TunnelState::~TunnelState() {
  {
    std::lock_guard lk(registryMu());
    std::erase(registry(), this);
  }
  std::shared_ptr<ChildProc> p;
  std::vector<Loop> ending;
  {
    std::lock_guard lk(mu);
    closing = true;
    wanted = false;
    ++gen;
    p = std::move(proc);
    ending = std::move(loops);
  }
  abort = true;
  cv.notify_all();
  if (p) p->kill();
  for (auto& l : ending) l.thread.join();
}

void tunnelOn(Server& s) {
  TunnelState& t = s.tunnel;
  {
    std::lock_guard lk(t.mu);
    if (t.wanted || t.closing) return;
    t.wanted = true;
    t.url.clear();
    t.err.clear();
    std::uint64_t gen = ++t.gen;
    reapLoopsLocked(t);
    auto done = std::make_shared<std::atomic<bool>>(false);
    t.loops.push_back({std::thread([&s, gen, done] {
                         tunnelLoop(s, gen);
                         *done = true;
                       }),
                       done});
  }
  t.cv.notify_all();
}

void tunnelOff(Server& s) {
  TunnelState& t = s.tunnel;
  std::shared_ptr<ChildProc> p;
  {
    std::lock_guard lk(t.mu);
    t.wanted = false;
    ++t.gen;
    p = std::move(t.proc);
    t.state = "off";
    t.url.clear();
    t.err.clear();
  }
  t.cv.notify_all();
  if (p) p->kill();
}

void tunnelStopAll() {
  std::lock_guard reg(registryMu());
  for (TunnelState* t : registry()) {
    std::shared_ptr<ChildProc> p;
    {
      std::lock_guard lk(t->mu);
      t->wanted = false;
      p = t->proc;
    }
    t->cv.notify_all();
    if (p) p->kill();
  }
}

void tunnelInfo(Server& s, nlohmann::json& out) {
  TunnelState& t = s.tunnel;
  std::lock_guard lk(t.mu);
  out["tunState"] = t.state;
  out["tunUrl"] = t.url.empty() ? std::string() : t.url + "/";
  out["tunErr"] = t.err;
  out["tunPct"] = t.pct;
  out["tunCap"] = true;
}

bool tunAlive(Server& s, std::uint64_t gen) {
  std::lock_guard lk(s.tunnel.mu);
  return s.tunnel.wanted && s.tunnel.gen == gen;
}

void tunFail(Server& s, std::uint64_t gen, const std::string& code) {
  TunnelState& t = s.tunnel;
  std::lock_guard lk(t.mu);
  if (t.gen != gen) return;
  t.state = "err";
  t.err = code;
  t.url.clear();
}

}  // namespace tvl
