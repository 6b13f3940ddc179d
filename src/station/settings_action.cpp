// The "settings" action: station settings, programme mode and title, the
// password change and the DuckDNS keys.
#include "audience/events.h"
#include "station/actions.h"
#include "core/ids.h"
#include "audience/register.h"
#include "core/server.h"
#include "core/status.h"
#include "core/text.h"
#include "http/client_addr.h"
#include "reach/duckdns.h"
#include "reach/tunnel.h"
#include "relay/relay.h"
#include "audience/listener.h"

namespace tvl {
namespace {

// Steps that need nothing slow; the caller holds mu. Returns true when the
// programme mode changed.
bool applyPlainSettingsLocked(Server& s, const Params& p) {
  Config& c = *s.cfg;
  if (auto v = p.text("station")) {
    std::string name = cleanText(*v, 40);
    if (!name.empty()) c.Station = name;
  }
  if (auto v = p.text("tagline")) c.Tagline = cleanText(*v, 60);
  if (auto v = p.boolean("approval")) {
    c.Approval = *v;
    if (!*v) {
      s.audience.listeners.forEach([](Listener& l) {
        if (l.Status != ListenerStatus::pending) return;
        l.Status = ListenerStatus::approved;
        offerLocked(l, {{"t", "me"}, {"status", "approved"}});
      });
    }
  }
  if (auto v = p.boolean("chatOn")) c.ChatOn = *v;
  if (auto v = p.boolean("inviteOnly")) c.InviteOnly = *v;
  if (auto v = p.boolean("tunnel")) {
    c.Tunnel = *v;
    if (*v) s.tunnel.on();
    else s.tunnel.off();
  }
  if (auto v = p.number("maxListeners")) c.MaxListeners = std::clamp<std::int64_t>(*v, 1, 5000);
  if (auto v = p.boolean("recordOff")) c.RecordOff = *v;
  if (auto v = p.number("recordLimitGb")) c.RecordLimitGb = std::clamp<std::int64_t>(*v, 1, 100000);
  bool modeChanged = false;
  if (auto v = p.text("mode")) {
    if (*v == "muzik" || *v == "podcast" || *v == "sohbet") modeChanged = s.broadcastState.setMode(*v);
  }
  if (auto v = p.text("title")) s.broadcastState.setTitle(cleanText(*v, 120));
  return modeChanged;
}

struct PasswordChange {
  std::string oldHash;  // hash of the given old password with the salt seen
  std::string seenSalt, seenHash;
  std::string newSalt, newHash;  // empty when the new password is too short
};

Task<Json> settings(ActionCtx& c) {
  Server& s = c.srv;
  bool modeChanged = false;
  std::optional<std::string> newPw = c.p.text("newPassword");
  PasswordChange pc;
  {
    std::lock_guard lk(s.mu);
    requireSessionLocked(c);
    if (!s.cfg) throw errSession();
    modeChanged = applyPlainSettingsLocked(s, c.p);
    pc.seenSalt = s.cfg->PwSalt;
    pc.seenHash = s.cfg->PwHash;
  }
  if (newPw) {
    // Hashing is slow: done on the worker pool with mu released.
    std::string oldPw = c.p.str("oldPassword"), salt = pc.seenSalt, addr = http::clientAddr(c.req);
    pc.oldHash = co_await hashPwGated(s.pwHash, addr, oldPw, salt);
    if (constantTimeEq(pc.oldHash, pc.seenHash) && newPw->size() >= 8) {
      pc.newSalt = rid(16);
      std::string pw = *newPw, ns = pc.newSalt;
      pc.newHash = co_await hashPwGated(s.pwHash, addr, pw, ns);
    }
  }
  Json st;
  std::optional<ApiErr> failed;
  {
    std::lock_guard lk(s.mu);
    if (newPw) {
      // The hashes were made outside mu: the session must still be there,
      // and a password changed by someone else meanwhile counts as a wrong
      // old one.
      requireSessionLocked(c);
      if (!constantTimeEq(pc.oldHash, s.cfg->PwHash) || s.cfg->PwSalt != pc.seenSalt)
        throw ApiErr(403, "The current password is incorrect.", "pw_old");
      if (newPw->size() < 8) throw ApiErr(400, "The new password must be at least 8 characters.", "pw_new_short");
      s.cfg->PwSalt = pc.newSalt;
      s.cfg->PwHash = pc.newHash;
    }
    bool duckChanged = duckSettings(*s.cfg, c.p);
    try {
      s.commitConfigLocked();
      if (newPw) s.dropOtherTokensLocked(c.token());
      if (duckChanged) s.duck.now();  // the reply already shows "wait"
      st = statusLocked(s);
    } catch (const ApiErr& e) {
      // The settings are what the file holds again: the tunnel follows them.
      if (c.p.boolean("tunnel")) {
        if (s.cfg->Tunnel) s.tunnel.on();
        else s.tunnel.off();
      }
      failed = e;
    }
  }
  // The programme mode and title are not kept on disk: they hold either way,
  // and the players restart for a new mode.
  if (modeChanged) {
    s.relay.resetAudio();
    {
      std::lock_guard lk(s.mu);
      st["gen"] = s.relay.currentGen();
    }
    broadcast(s.audience, {{"t", "restart"}});
  }
  pushStatus(s.audience);
  if (failed) throw *failed;
  co_return st;
}

}  // namespace

void registerSettingsAction(ActionTable& t) { t["settings"] = settings; }

}  // namespace tvl
