// "setup", "login", "logout" and "status".
#include <unistd.h>

#include "core/actions.h"
#include "core/ids.h"
#include "core/server.h"
#include "core/status.h"
#include "core/text.h"
#include "http/local_req.h"

namespace tvl {
namespace {

// Holds the setup lock for the whole attempt, so that wrong codes are tried
// one at a time without holding mu during the wait.
struct SetupLockGuard {
  AsyncMutex& m;
  ~SetupLockGuard() { m.unlock(); }
};

// Checks the request under mu, then lets mu go for the delay and the slow hash, and takes it again
// to store the result. The setup lock stays held throughout.
Task<Json> setup(ActionCtx& c) {
  Server& s = c.srv;
  co_await s.setupLock.lock();
  SetupLockGuard held{s.setupLock};
  std::string password = c.p.str("password");
  bool wrongCode = false;
  {
    // This scope ends before the first wait below; wrongCode carries the verdict out of it.
    std::lock_guard lk(s.mu);
    if (s.cfg) throw ApiErr(409, "Setup has already been completed.", "setup_done");
    if (!http::isLocalReq(c.req)) {
      if (!s.tls)
        throw ApiErr(403, "For security, first-time setup can only be done on this computer (localhost).",
                     "setup_local");
      // Codes are issued in capitals, so one typed in lower case or with blanks around it still
      // matches.
      std::string code = asciiUpper(trimSpace(c.p.str("code")));
      wrongCode = !constantTimeEq(code, s.setupCode);
    }
  }
  if (wrongCode) {
    co_await sleepFor(s.timing.wrongCodeDelay);
    throw ApiErr(403, "Wrong setup code.", "setup_code");
  }
  // The size is in bytes: four two-byte letters already pass.
  if (password.size() < 8) throw ApiErr(400, "The password must be at least 8 characters.", "pw_short");
  std::string salt = rid(16);
  std::string hash = co_await hashPwAsync(password, salt);

  std::lock_guard lk(s.mu);
  // Checked again because mu was free during the hash, so the earlier answer may be stale.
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
  // The settings must be in place before saveConfig, which writes nothing while cfg is null.
  s.cfg = std::move(cfg);
  s.saveConfig();
  ::unlink((s.dataDir + "/setup-code.txt").c_str());
  s.setupCode.clear();
  co_return Json{{"ok", true}, {"token", s.issueTokenLocked()}};
}

Task<Json> login(ActionCtx& c) {
  Server& s = c.srv;
  // The delay comes before any check, so right and wrong passwords both bear it.
  co_await sleepFor(s.timing.loginDelay);
  std::string salt, stored;
  {
    // Salt and hash are copied out so that the slow hash runs without mu.
    std::lock_guard lk(s.mu);
    if (!s.cfg) throw ApiErr(409, "Setup must be completed first.", "need_setup");
    salt = s.cfg->PwSalt;
    stored = s.cfg->PwHash;
  }
  std::string password = c.p.str("password");
  std::string hash = co_await hashPwAsync(password, salt);
  if (!constantTimeEq(hash, stored)) throw ApiErr(403, "Wrong password.", "pw_wrong");
  std::lock_guard lk(s.mu);
  co_return Json{{"ok", true}, {"token", s.issueTokenLocked()}};
}

Task<Json> logout(ActionCtx& c) {
  std::lock_guard lk(c.srv.mu);
  c.srv.tokens.erase(c.token());
  co_return Json{{"ok", true}};
}

Task<Json> status(ActionCtx& c) {
  std::lock_guard lk(c.srv.mu);
  Json st = statusLocked(c.srv);
  // True only for a caller on another computer while the station is not set up, the case in which
  // setup looks at the code.
  st["needCode"] = !c.srv.cfg && !http::isLocalReq(c.req);
  co_return st;
}

}  // namespace

void registerSessionActions(ActionTable& t) {
  t["setup"] = setup;
  t["login"] = login;
  t["logout"] = logout;
  t["status"] = status;
}

}  // namespace tvl
