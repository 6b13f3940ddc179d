#include "reach/duckdns.h"

#include "core/api_error.h"
#include "core/clock_wait.h"
#include "core/server.h"
#include "core/worker_pool.h"
#include "reach/duck_rules.h"
#include "reach/duck_state.h"

namespace tvl {
namespace {

// Caller holds mu; status is the updater status read under the duck lock.
std::string duckURLWith(const Server& s, const std::string& status) {
  if (!s.cfg || s.cfg->DuckDomain.empty() || status != "ok") return "";
  std::string scheme = s.tls ? "https" : "http";
  int defaultPort = s.tls ? 443 : 80;
  std::string url = scheme + "://" + s.cfg->DuckDomain + "." + kDuckDomain;
  if (s.port != defaultPort) url += ":" + std::to_string(s.port);
  return url + "/";
}

// One pass: read the name and token under mu, update on the worker pool
// without any lock, then record the answer under the duck lock.
Task<void> duckPass(Server& s) {
  std::string name, token;
  {
    std::lock_guard lk(s.mu);
    if (s.cfg) {
      name = s.cfg->DuckDomain;
      token = s.cfg->DuckToken;
    }
  }
  DuckState& d = s.duck;
  if (name.empty() || token.empty()) {
    std::lock_guard lk(d.mu);
    d.status = "";
    co_return;
  }
  auto answer = std::make_shared<std::string>();
  std::function<void()> exchange = [answer, name, token, timeout = s.timing.duckTimeout, closing = &d.closing] {
    *answer = duckUpdate(name, token, timeout, closing);
  };
  co_await runOnWorkerPool(std::move(exchange));
  SysTime now = s.clock.now();
  std::lock_guard lk(d.mu);
  if (d.stop.fired()) co_return;
  d.status = *answer;
  if (now > d.at) d.at = now;
}

// Runs a pass at once, then at every tick of its own rhythm (on the
// station's steady clock) and at every wake-up; a wake-up does not move the
// ticks.
Task<void> duckLoop(Server* sp) {
  Server& s = *sp;
  DuckState& d = s.duck;
  auto every = s.timing.duckEvery;
  SteadyTime next = s.clock.steadyNow() + every;
  for (;;) {
    s.faults.hit("DuckDNS");
    co_await duckPass(s);
    for (;;) {
      std::shared_ptr<Signal> wake;
      {
        std::lock_guard lk(d.mu);
        wake = d.wake;
      }
      bool woken = co_await waitUntil(s.clock, next, &d.stop, wake.get());
      if (d.stop.fired()) co_return;
      if (woken) {
        std::lock_guard lk(d.mu);
        d.wake = std::make_shared<Signal>();
        break;
      }
      SteadyTime now = s.clock.steadyNow();
      if (now >= next) {
        while (next <= now) next += every;
        break;
      }
    }
  }
}

}  // namespace

void duckInfo(Server& s, nlohmann::json& st) {
  std::string domain = s.cfg ? s.cfg->DuckDomain : "";
  bool set = s.cfg && !s.cfg->DuckDomain.empty() && !s.cfg->DuckToken.empty();
  std::lock_guard lk(s.duck.mu);
  st["duckDomain"] = domain;
  st["duckSet"] = set;
  st["duckStatus"] = s.duck.status;
  st["duckAt"] = s.duck.at == SysTime{} ? 0 : unixSeconds(s.duck.at);
  st["duckUrl"] = duckURLWith(s, s.duck.status);
}

std::string duckURL(Server& s) {
  std::lock_guard lk(s.duck.mu);
  return duckURLWith(s, s.duck.status);
}

bool duckSettings(Server& s, const Params& p) {
  Config& c = *s.cfg;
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

void duckNow(Server& s) {
  DuckState& d = s.duck;
  std::lock_guard lk(d.mu);
  d.status = "wait";
  d.wake->fire();
}

void duckStart(Server& s) {
  {
    std::lock_guard lk(s.duck.mu);
    if (s.duck.started) return;
    s.duck.started = true;
  }
  Server* sp = &s;
  s.tasks.start(s.ex, "DuckDNS", [sp] { return duckLoop(sp); });
}

void duckStop(Server& s) {
  s.duck.closing = true;
  s.duck.stop.fire();
}

}  // namespace tvl
