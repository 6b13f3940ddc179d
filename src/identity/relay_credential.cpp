#include "identity/relay_credential.h"

#include "core/ids.h"
#include "core/text.h"
#include "http/client_addr.h"
#include "identity/png_data_url.h"

namespace tvl {
namespace {

// The stored credential as seen at one moment, copied under mu.
struct StoredCredential {
  std::string user, salt, hash;
  bool exists() const { return !hash.empty(); }
};

StoredCredential storedIn(const Config* c) {
  if (!c) return {};
  return {c->RelayUser, c->RelaySalt, c->RelayHash};
}

Json describe(const Config* c) {
  StoredCredential k = storedIn(c);
  return Json{{"ok", true}, {"on", k.exists()}, {"user", k.exists() ? k.user : ""}, {"path", kRelayFeedPath}};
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

RelayCredential::RelayCredential(const Clock& clock, const Timing& timing, PwHashGate& pwHash,
                                 SettingsAccess& settings)
    : clock_(clock), loginDelay_(timing.loginDelay), pwHash_(pwHash), settings_(settings), state_(timing.relayGuessEvery) {}

// Ends every pull let in so far; the next one gets a fresh signal.
void RelayCredential::endPullsLocked() {
  if (state_.pulls) state_.pulls->fire();
  state_.pulls.reset();
}

Task<RelayPullCheck> RelayCredential::checkPull(const http::Request& req) {
  StoredCredential seen;
  settings_.readSettings([&](const Config* c) { seen = storedIn(c); });
  if (!seen.exists()) co_return refusal(404, kNoFeed);
  auto given = parseBasicAuth(req.header("Authorization"));
  if (!given) co_return refusal(401, "The relay feed needs its user name and password.", true);

  std::string addr = http::clientAddr(req);
  if (!state_.guesses.take(addr, clock_.now()))
    co_return refusal(429, "Too many attempts; please wait a minute and try again.");
  std::string hash;
  std::optional<ApiErr> refused;
  try {
    hash = co_await hashPwGated(pwHash_, addr, given->password, seen.salt);
  } catch (const ApiErr& e) {
    refused = e;  // no room for the hash: no guess was made
  }
  if (refused) {
    state_.guesses.giveBack(addr);
    co_return refusal(refused->code, refused->msg);
  }
  // Both compared in full, whatever the first one says.
  bool userOk = constantTimeEq(given->user, seen.user);
  bool passOk = constantTimeEq(hash, seen.hash);
  if (!(userOk && passOk)) {
    co_await sleepFor(loginDelay_);
    co_return refusal(401, kWrong, true);
  }
  state_.guesses.giveBack(addr);

  // Hashed with no lock held: a credential revoked or replaced meanwhile
  // lets nobody in. Checked and let in under one hold of the lock, so a
  // revocation either comes first or ends this pull too.
  RelayPullCheck out;
  settings_.readSettings([&](const Config* c) {
    StoredCredential now = storedIn(c);
    if (!now.exists()) {
      out = refusal(404, kNoFeed);
      return;
    }
    if (now.hash != seen.hash || now.salt != seen.salt || now.user != seen.user) {
      out = refusal(401, kWrong, true);
      return;
    }
    if (!state_.pulls) state_.pulls = std::make_shared<Signal>();
    out = RelayPullCheck{0, "", false, state_.pulls};
  });
  co_return out;
}

Task<Json> RelayCredential::relaykey(ActionCtx& c) {
  std::string op = c.p.str("op");
  Json out;
  settings_.editSettings(
      c.token(),
      [&](Config* cfg) {
        if (!cfg) throw errSession();
        if (op != "revoke") return false;
        cfg->RelayUser.clear();
        cfg->RelaySalt.clear();
        cfg->RelayHash.clear();
        return true;
      },
      [&](const Config* cfg) {
        if (op == "revoke") endPullsLocked();
        if (op != "create") out = describe(cfg);
      });
  if (op != "create") co_return out;
  std::string password = rid(18), salt = rid(16);
  std::string hash = co_await hashPwGated(pwHash_, http::clientAddr(c.req), password, salt);
  // The hash took a while: the session is checked again.
  settings_.editSettings(
      c.token(),
      [&](Config* cfg) {
        if (!cfg) throw errSession();
        cfg->RelayUser = kRelayUser;
        cfg->RelaySalt = salt;
        cfg->RelayHash = hash;
        return true;
      },
      [&](const Config* cfg) {
        endPullsLocked();
        out = describe(cfg);
      });
  out["password"] = password;
  co_return out;
}

}  // namespace tvl
