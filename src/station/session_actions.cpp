// "setup", "login", "logout" and "status".
#include <unistd.h>

#include "station/actions.h"
#include "core/ids.h"
#include "core/server.h"
#include "core/status.h"
#include "core/text.h"
#include "http/client_addr.h"
#include "http/local_req.h"
#include "http/own_origin.h"

namespace tvl {
namespace {

// Setup without a code is for this computer's own pages: from here (not
// through the tunnel) and addressed by a loopback name. A page of another
// site that a DNS rebinding points at this computer comes from here too,
// but names its own host.
bool fromThisComputersPage(const http::Request& r) { return http::isLocalReq(r) && http::hostIsLoopback(r); }

// An attempt admitted to the remote setup queue, ended when it is done.
struct RemoteSetupTurn {
  RemoteSetupAttempts& q;
  std::string addr;
  bool codeWasRight = false;
  bool hasTurn = false;
  ~RemoteSetupTurn() {
    if (hasTurn) q.turn.unlock();
    q.leave(addr, codeWasRight);
  }
};

// Checks the setup code of a request from another computer. Such attempts
// take turns, and a wrong code is answered only after its wait, so guesses
// come one at a time; this computer's own setup never waits behind them.
Task<void> checkRemoteSetupCode(ActionCtx& c) {
  Server& s = c.srv;
  std::string addr = http::clientAddr(c.req);
  if (!s.remoteSetup.enter(addr, s.clock.now())) throw errTooMany();
  RemoteSetupTurn t{s.remoteSetup, addr};
  co_await s.remoteSetup.turn.lock();
  t.hasTurn = true;
  {
    std::lock_guard lk(s.mu);
    if (s.cfg) throw ApiErr(409, "Setup has already been completed.", "setup_done");
    std::string code = asciiUpper(trimSpace(c.p.str("code")));
    t.codeWasRight = constantTimeEq(code, s.setupCode);
  }
  if (!t.codeWasRight) {
    co_await sleepFor(s.timing.wrongCodeDelay);
    throw ApiErr(403, "Wrong setup code.", "setup_code");
  }
}

Task<Json> setup(ActionCtx& c) {
  Server& s = c.srv;
  std::string password = c.p.str("password");
  bool local = fromThisComputersPage(c.req);
  {
    std::lock_guard lk(s.mu);
    if (s.cfg) throw ApiErr(409, "Setup has already been completed.", "setup_done");
    if (!local && !s.tls)
      throw ApiErr(403, "For security, first-time setup can only be done on this computer (localhost).",
                   "setup_local");
  }
  if (!local) co_await checkRemoteSetupCode(c);
  if (password.size() < 8) throw ApiErr(400, "The password must be at least 8 characters.", "pw_short");
  std::string salt = rid(16);
  std::string hash = co_await hashPwGated(s.pwHash, http::clientAddr(c.req), password, salt);

  std::lock_guard lk(s.mu);
  if (s.cfg) throw ApiErr(409, "Setup has already been completed.", "setup_done");
  auto cfg = std::make_unique<Config>();
  std::string name = cleanText(c.p.str("station"), 40);
  cfg->Station = name.empty() ? "Tavrilo" : name;
  cfg->Tagline = cleanText(c.p.str("tagline"), 60);
  cfg->PwSalt = salt;
  cfg->PwHash = hash;
  cfg->Approval = false;
  cfg->MaxListeners = 500;
  cfg->ChatOn = true;
  cfg->Created = s.clock.unixNow();
  if (!saveConfigFile(s.cfgPath(), *cfg)) throw errDataWrite();  // still not set up
  s.cfg = std::move(cfg);
  ::unlink((s.dataDir + "/setup-code.txt").c_str());
  s.setupCode.clear();
  co_return Json{{"ok", true}, {"token", s.issueTokenLocked()}};
}

// Each address has its own budget of wrong passwords and its own share of
// the hashes, so a flood from one address neither locks the owner out nor
// earns many guesses; over budget, an attempt is refused before it waits.
Task<Json> login(ActionCtx& c) {
  Server& s = c.srv;
  std::string addr = http::clientAddr(c.req);
  if (!s.signInGuesses.take(addr, s.clock.now())) throw errTooMany();
  SpentAttempt guess(s.signInGuesses, addr);
  co_await sleepFor(s.timing.loginDelay);
  std::string salt, stored;
  {
    std::lock_guard lk(s.mu);
    if (!s.cfg) throw ApiErr(409, "Setup must be completed first.", "need_setup");
    salt = s.cfg->PwSalt;
    stored = s.cfg->PwHash;
  }
  std::string password = c.p.str("password");
  std::string hash = co_await hashPwGated(s.pwHash, addr, password, salt);
  std::lock_guard lk(s.mu);
  // The hash was made outside mu: a password changed meanwhile makes the
  // password checked here an old one, and it earns no session.
  bool rightNow = constantTimeEq(hash, stored) && constantTimeEq(s.cfg->PwHash, stored) &&
                  s.cfg->PwSalt == salt;
  if (!rightNow) {
    guess.keep();
    throw ApiErr(403, "Wrong password.", "pw_wrong");
  }
  co_return Json{{"ok", true}, {"token", s.issueTokenLocked()}};
}

Task<Json> logout(ActionCtx& c) {
  std::lock_guard lk(c.srv.mu);
  c.srv.dropTokenLocked(c.token());
  co_return Json{{"ok", true}};
}

Task<Json> status(ActionCtx& c) {
  std::lock_guard lk(c.srv.mu);
  Json st = statusLocked(c.srv);
  st["needCode"] = !c.srv.cfg && !fromThisComputersPage(c.req);
  co_return st;
}

}  // namespace

void registerSessionActions(ActionTable& t) {
  t["setup"] = ActionEntry(setup, {.ownPagesOnly = true});
  t["login"] = ActionEntry(login, {.ownPagesOnly = true});
  t["logout"] = logout;
  t["status"] = status;
}

}  // namespace tvl
