#include "reach/duckdns.h"

#include "core/api_error.h"
#include "core/clock_wait.h"
#include "core/worker_pool.h"
#include "reach/duck_rules.h"

namespace tvl {

DuckDns::DuckDns(Executor ex, const Clock& clock, const Timing& timing, Supervisor& tasks, FaultPoints& faults,
                 DuckParent& parent)
    : ex_(std::move(ex)), clock_(clock), timing_(timing), tasks_(tasks), faults_(faults), parent_(parent) {}

// status is the updater status read under the duck lock.
std::string DuckDns::urlWith(const std::string& domain, const std::string& status) const {
  if (domain.empty() || status != "ok") return "";
  StationAddress a = parent_.address();
  int defaultPort = a.tls ? 443 : 80;
  std::string url = a.scheme() + "://" + domain + "." + kDuckDomain;
  if (a.port != defaultPort) url += ":" + std::to_string(a.port);
  return url + "/";
}

// One pass: the name and token come as a copy (the station's lock is let go
// before anything waits), the update runs on the worker pool without any
// lock, then the answer is recorded under the duck lock.
Task<void> DuckDns::pass() {
  DuckKeys keys = parent_.duckKeys();
  DuckState& d = state_;
  if (keys.name.empty() || keys.token.empty()) {
    std::lock_guard lk(d.mu);
    d.status = "";
    co_return;
  }
  auto answer = std::make_shared<std::string>();
  std::function<void()> exchange = [answer, keys, timeout = timing_.duckTimeout, closing = &d.closing] {
    *answer = duckUpdate(keys.name, keys.token, timeout, closing);
  };
  co_await runOnWorkerPool(std::move(exchange));
  SysTime now = clock_.now();
  std::lock_guard lk(d.mu);
  if (d.stop.fired()) co_return;
  d.status = *answer;
  if (now > d.at) d.at = now;
}

// Runs a pass at once, then at every tick of its own rhythm (on the
// station's steady clock) and at every wake-up; a wake-up does not move the
// ticks.
Task<void> DuckDns::loop(DuckDns* self) {
  DuckState& d = self->state_;
  auto every = self->timing_.duckEvery;
  SteadyTime next = self->clock_.steadyNow() + every;
  for (;;) {
    self->faults_.hit("DuckDNS");
    co_await self->pass();
    for (;;) {
      std::shared_ptr<Signal> wake;
      {
        std::lock_guard lk(d.mu);
        wake = d.wake;
      }
      bool woken = co_await waitUntil(self->clock_, next, &d.stop, wake.get());
      if (d.stop.fired()) co_return;
      if (woken) {
        std::lock_guard lk(d.mu);
        d.wake = std::make_shared<Signal>();
        break;
      }
      SteadyTime now = self->clock_.steadyNow();
      if (now >= next) {
        while (next <= now) next += every;
        break;
      }
    }
  }
}

void DuckDns::info(const Config* c, nlohmann::json& st) {
  std::string domain = c ? c->DuckDomain : "";
  bool set = c && !c->DuckDomain.empty() && !c->DuckToken.empty();
  std::lock_guard lk(state_.mu);
  st["duckDomain"] = domain;
  st["duckSet"] = set;
  st["duckStatus"] = state_.status;
  st["duckAt"] = state_.at == SysTime{} ? 0 : unixSeconds(state_.at);
  st["duckUrl"] = urlWith(domain, state_.status);
}

void DuckDns::now() {
  std::lock_guard lk(state_.mu);
  state_.status = "wait";
  state_.wake->fire();
}

void DuckDns::start() {
  {
    std::lock_guard lk(state_.mu);
    if (state_.started) return;
    state_.started = true;
  }
  tasks_.start(ex_, "DuckDNS", [self = this] { return loop(self); });
}

void DuckDns::stop() {
  state_.closing = true;
  state_.stop.fire();
}

bool duckSettings(Config& c, const Params& p) {
  if (p.boolean("duckRemove") == std::optional<bool>(true)) {
    c.DuckDomain.clear();
    c.DuckToken.clear();
    return true;
  }
  auto typedName = p.text("duckDomain");
  auto typedToken = p.text("duckToken");
  if (!typedName && !typedToken) return false;
  std::string name = duckName(typedName.value_or(""));
  std::string token = trimWhite(typedToken.value_or(""));
  // The console never shows the stored token: saving the form unchanged
  // sends an empty one, which keeps it.
  if (token.empty() && name == c.DuckDomain) token = c.DuckToken;
  if (!duckValid(name, token)) throw ApiErr(400, "Check the DuckDNS name and token.", "dd_bad");
  c.DuckDomain = name;
  c.DuckToken = token;
  return true;
}

}  // namespace tvl
