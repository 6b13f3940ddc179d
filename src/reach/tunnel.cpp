#include "reach/tunnel.h"

#include <algorithm>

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

// Ends the current generation and returns the number of the next one. The
// caller holds the tunnel lock.
std::uint64_t nextGenLocked(TunnelState& t) {
  t.genEnd->fire();
  t.genEnd = std::make_shared<Signal>();
  return ++t.gen;
}

// Kills the client and waits for it (it was sent SIGKILL, so the wait is
// short), so no process is left behind.
void killAndReap(const std::shared_ptr<ChildProc>& p) {
  if (!p) return;
  p->kill();
  p->wait();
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
  {
    std::lock_guard lk(mu);
    p = std::move(proc);
  }
  killAndReap(p);
}

QuickTunnel::QuickTunnel(Executor ex, const Clock& clock, const Timing& timing, Supervisor& tasks,
                         FaultPoints& faults, std::string dataDir, TunnelParent& parent)
    : ex_(std::move(ex)),
      clock_(clock),
      timing_(timing),
      tasks_(tasks),
      faults_(faults),
      dataDir_(std::move(dataDir)),
      parent_(parent) {}

void QuickTunnel::on() {
  TunnelState& t = state_;
  std::lock_guard lk(t.mu);
  if (t.wanted || t.closing) return;
  t.wanted = true;
  t.url.clear();
  t.err.clear();
  std::uint64_t gen = nextGenLocked(t);
  tasks_.start(ex_, "tunnel", [self = this, gen, end = t.genEnd] { return loop(self, gen, end); });
}

void QuickTunnel::off() {
  TunnelState& t = state_;
  std::shared_ptr<ChildProc> p;
  {
    std::lock_guard lk(t.mu);
    t.wanted = false;
    nextGenLocked(t);
    p = std::move(t.proc);
    t.state = "off";
    t.url.clear();
    t.err.clear();
  }
  if (p) p->kill();
}

void QuickTunnel::stop() {
  TunnelState& t = state_;
  std::shared_ptr<ChildProc> p;
  {
    std::lock_guard lk(t.mu);
    t.closing = true;
    t.wanted = false;
    nextGenLocked(t);
    p = std::move(t.proc);
  }
  t.abort = true;
  killAndReap(p);
}

void QuickTunnel::stopAll() {
  std::lock_guard reg(registryMu());
  for (TunnelState* t : registry()) {
    std::shared_ptr<ChildProc> p;
    {
      std::lock_guard lk(t->mu);
      t->wanted = false;
      p = t->proc;
    }
    if (p) p->kill();
  }
}

void QuickTunnel::info(nlohmann::json& out) {
  TunnelState& t = state_;
  std::lock_guard lk(t.mu);
  out["tunState"] = t.state;
  out["tunUrl"] = t.url.empty() ? std::string() : t.url + "/";
  out["tunErr"] = t.err;
  out["tunPct"] = t.pct;
  out["tunCap"] = true;
}

void QuickTunnel::setPrint(std::function<void(const std::string&)> print) {
  std::lock_guard lk(state_.mu);
  state_.print = std::move(print);
}

bool QuickTunnel::alive(std::uint64_t gen) {
  std::lock_guard lk(state_.mu);
  return state_.wanted && state_.gen == gen;
}

void QuickTunnel::fail(std::uint64_t gen, const std::string& code) {
  TunnelState& t = state_;
  std::lock_guard lk(t.mu);
  if (t.gen != gen) return;
  t.state = "err";
  t.err = code;
  t.url.clear();
}

}  // namespace tvl
