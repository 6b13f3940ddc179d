#include "identity/relay_credential.h"

#include "core/ids.h"
#include "core/server.h"
#include "core/text.h"
#include "http/client_addr.h"
#include "identity/png_data_url.h"
#include "identity/relay_feed_state.h"

namespace tvl {
namespace {

// The stored credential as seen at one moment, copied under mu.
struct StoredCredential {
  std::string user, salt, hash;
  bool exists() const { return !hash.empty(); }
};

StoredCredential storedLocked(Server& s) {
  if (!s.cfg) return {};
  return {s.cfg->RelayUser, s.cfg->RelaySalt, s.cfg->RelayHash};
}

// Ends every pull let in so far; the next one gets a fresh signal. The
// caller holds mu.
void endPullsLocked(Server& s) {
  if (s.relayFeed.pulls) s.relayFeed.pulls->fire();
  s.relayFeed.pulls.reset();
}

RelayPullCheck refusal(int status, std::string text, bool challenge = false) {
  return RelayPullCheck{status, std::move(text), challenge, nullptr};
}

const char* kNoFeed = "No relay feed is set up.";
const char* kWrong = "Wrong relay user name or password.";

}  // namespace

std::optional<BasicCredential> parseBasicAuth(std::string_view header) {
  std::string text = trimSpace(header);
  std::size_t sp = text.find(' ');
  if (sp == std::string::npos || asciiUpper(text.substr(0, sp)) != "BASIC") return std::nullopt;
  auto decoded = base64DecodeStrict(trimSpace(std::string_view(text).substr(sp + 1)));
  if (!decoded) return std::nullopt;
  std::size_t colon = decoded->find(':');
  if (colon == std::string::npos) return std::nullopt;
  return BasicCredential{decoded->substr(0, colon), decoded->substr(colon + 1)};
}

Task<RelayPullCheck> checkRelayPull(Server& s, const http::Request& req) {
  StoredCredential seen;
  {
    std::lock_guard lk(s.mu);
    seen = storedLocked(s);
  }
  if (!seen.exists()) co_return refusal(404, kNoFeed);
  auto given = parseBasicAuth(req.header("Authorization"));
  if (!given) co_return refusal(401, "The relay feed needs its user name and password.", true);

  std::string addr = http::clientAddr(req);
  if (!s.relayFeed.guesses.take(addr, s.clock.now()))
    co_return refusal(429, "Too many attempts; please wait a minute and try again.");
  std::string hash;
  std::optional<ApiErr> refused;
  try {
    hash = co_await hashPwGated(s.pwHash, addr, given->password, seen.salt);
  } catch (const ApiErr& e) {
    refused = e;  // no room for the hash: no guess was made
  }
  if (refused) {
    s.relayFeed.guesses.giveBack(addr);
    co_return refusal(refused->code, refused->msg);
  }
  // Both compared in full, whatever the first one says.
  bool userOk = constantTimeEq(given->user, seen.user);
  bool passOk = constantTimeEq(hash, seen.hash);
  if (!(userOk && passOk)) {
    co_await sleepFor(s.timing.loginDelay);
    co_return refusal(401, kWrong, true);
  }
  s.relayFeed.guesses.giveBack(addr);

  std::lock_guard lk(s.mu);
  // Hashed outside mu: a credential revoked or replaced meanwhile lets
  // nobody in.
  StoredCredential now = storedLocked(s);
  if (!now.exists()) co_return refusal(404, kNoFeed);
  if (now.hash != seen.hash || now.salt != seen.salt || now.user != seen.user) co_return refusal(401, kWrong, true);
  if (!s.relayFeed.pulls) s.relayFeed.pulls = std::make_shared<Signal>();
  co_return RelayPullCheck{0, "", false, s.relayFeed.pulls};
}

namespace {

Json describeLocked(Server& s) {
  StoredCredential c = storedLocked(s);
  return Json{{"ok", true}, {"on", c.exists()}, {"user", c.exists() ? c.user : ""}, {"path", kRelayFeedPath}};
}

// "relaykey": "op" "create" makes a new credential (ending the pulls of an
// earlier one) and answers its password, the only time it is ever shown;
// "revoke" removes it and ends every pull at once; anything else reads
// whether one exists.
Task<Json> relaykey(ActionCtx& c) {
  Server& s = c.srv;
  std::string op = c.p.str("op");
  {
    std::lock_guard lk(s.mu);
    requireSessionLocked(c);
    if (!s.cfg) throw errSession();
    if (op == "revoke") {
      s.cfg->RelayUser.clear();
      s.cfg->RelaySalt.clear();
      s.cfg->RelayHash.clear();
      s.commitConfigLocked();
      endPullsLocked(s);
    }
    if (op != "create") co_return describeLocked(s);
  }
  std::string password = rid(18), salt = rid(16);
  std::string hash = co_await hashPwGated(s.pwHash, http::clientAddr(c.req), password, salt);
  std::lock_guard lk(s.mu);
  requireSessionLocked(c);  // the hash took a while: the session may have ended
  s.cfg->RelayUser = kRelayUser;
  s.cfg->RelaySalt = salt;
  s.cfg->RelayHash = hash;
  s.commitConfigLocked();
  endPullsLocked(s);
  Json out = describeLocked(s);
  out["password"] = password;
  co_return out;
}

}  // namespace

void registerRelayKeyAction(ActionTable& t) { t["relaykey"] = relaykey; }

}  // namespace tvl
