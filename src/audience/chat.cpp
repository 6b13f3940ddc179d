// "chat" and "djchat".
#include "audience/chat.h"

#include "audience/audience_actions.h"
#include "audience/audience_guards.h"
#include "audience/events.h"
#include "audience/limits.h"
#include "audience/register.h"
#include "audience/audience.h"
#include "core/text.h"
#include "http/client_addr.h"
#include "audience/chat_state.h"

namespace tvl {

void djChat(Audience& s, const nlohmann::json& msg) {
  std::lock_guard lk(s.mu);
  nlohmann::json entry = msg;
  // Numbering starts at 1 and goes on when old entries drop out, so a number is not a position in
  // the log.
  entry["seq"] = ++s.chat.seq;
  s.chat.log.push_back(std::move(entry));
  while (s.chat.log.size() > audience::kChatLog) s.chat.log.pop_front();
}

namespace audience {
namespace {

// The message of a listener, after its checks; the caller holds mu. Each
// listener has its gap, and each address its budget, so many listeners
// joined from one address cannot flood the room either.
Json listenerMessageLocked(Audience& s, const Params& p, const std::string& text, const std::string& addr) {
  Listener* l = s.listeners.find(p.str("id"), p.str("key"));
  if (!l) throw ApiErr(410, "Your session has ended.", "gone");
  if (l->Status != ListenerStatus::approved) throw ApiErr(403, "You have not been approved yet.", "not_approved");
  if (!s.cfg() || !s.cfg()->ChatOn) throw ApiErr(403, "The broadcaster has turned chat off.", "chat_off");
  auto now = s.clock.now();
  // An unset lastChat means no message has been accepted yet, so the first one skips the gap.
  if (l->lastChat != SysTime{} && now - l->lastChat < s.timing.chatGap)
    throw ApiErr(429, "Please slow down.", "slow");
  // The budget comes last, so a message refused above spends none of it; a refusal here leaves
  // lastChat alone and does not restart the gap.
  if (!s.audienceGuards.chatLines.take(addr, now))
    throw ApiErr(429, "Too many messages from your network; please wait a moment.", "slow");
  l->lastChat = now;
  return {{"t", "chat"}, {"n", l->Name}, {"x", text}, {"dj", false}, {"id", l->ID}};
}

Task<Json> chat(Audience& s, ActionCtx& c) {
  std::string text = cleanText(c.p.str("x"), kChatLen);
  if (text.empty()) throw ApiErr(400, "Empty message.", "empty");
  Json msg;
  {
    // The lock must end with this block: djChat below locks the same non-recursive mutex and would
    // deadlock.
    std::lock_guard lk(s.mu);
    // A broadcaster session speaks under the station's name and skips the listener checks,
    // including the gap and the address budget.
    if (s.authedLocked(c.token()) && s.cfg())
      msg = {{"t", "chat"}, {"n", s.cfg()->Station}, {"x", text}, {"dj", true}};
    else
      msg = listenerMessageLocked(s, c.p, text, http::clientAddr(c.req));
  }
  // Listeners get the message without a number, since djChat adds seq to its own copy.
  broadcast(s, msg);
  djChat(s, msg);
  co_return Json{{"ok", true}};
}

Task<Json> djchat(Audience& s, ActionCtx& c) {
  std::int64_t after = c.p.num("after", 0);
  std::lock_guard lk(s.mu);
  requireSessionLocked(c);
  Json msgs = Json::array();
  // With entries 2 to 5 in the log, after=3 returns 4 and 5; the default 0 returns the whole log.
  for (const auto& m : s.chat.log)
    if (m["seq"].get<std::int64_t>() > after) msgs.push_back(m);
  co_return Json{{"ok", true}, {"msgs", std::move(msgs)}};
}

}  // namespace

void registerChat(ActionTable& t, Audience& a) {
  t["chat"] = bound(a, chat);
  t["djchat"] = bound(a, djchat);
}

}  // namespace audience
}  // namespace tvl
