/*
 * Encodes events to bytes and offers them to listeners' queues. broadcast and pushStatus both go
 * through deliver, which takes mu itself, while the functions ending in Locked rely on the
 * caller's lock. pushStatus holds push.mu for the whole push and takes mu twice inside it, first
 * to copy the status and then to deliver it.
 */
#include "audience/events.h"

#include "core/json_text.h"
#include "audience/register.h"
#include "audience/audience.h"
#include "core/status.h"
#include "audience/push_state.h"
#include "audience/listener.h"

namespace tvl {
namespace {

// Hands the bytes to every approved listener's queue, or to every queue
// when toAll is set.
void deliver(Audience& s, const Bytes& b, bool toAll) {
  std::lock_guard lk(s.mu);
  s.listeners.forEach([&](Listener& l) {
    if (l.events && (toAll || l.Status == ListenerStatus::approved)) l.events->tryPut(b);
  });
}

}  // namespace

void broadcast(Audience& s, const nlohmann::json& ev) {
  // The object test comes first because value() throws on JSON that is not an object.
  bool isStatus = ev.is_object() && ev.value("t", "") == "status";
  deliver(s, makeBytes(encodeJSON(ev)), isStatus);
}

nlohmann::json statusEvent(const nlohmann::json& st) {
  static const char* const keys[] = {"live", "mode", "title", "station", "tagline", "listeners",
                                     "chatOn", "icon", "cam", "adj", "fill", "np", "pub"};
  nlohmann::json ev = {{"t", "status"}};
  // Reading a missing key from a const json is undefined, so contains() must decide first.
  for (const char* k : keys) ev[k] = st.contains(k) ? st[k] : nlohmann::json(nullptr);
  return ev;
}

void pushStatus(Audience& s) {
  std::lock_guard pk(s.push.mu);
  nlohmann::json st;
  {
    // This inner scope must end before deliver, which locks mu again.
    std::lock_guard lk(s.mu);
    st = s.statusLocked();
  }
  std::string enc = encodeJSON(statusEvent(st));
  if (enc == s.push.last) return;
  s.push.last = enc;
  deliver(s, makeBytes(std::move(enc)), true);
}

void offerLocked(Listener& l, const Bytes& encoded) {
  if (l.events) l.events->tryPut(encoded);
}

void offerLocked(Listener& l, const nlohmann::json& ev) {
  if (l.events) l.events->tryPut(makeBytes(encodeJSON(ev)));
}

nlohmann::json helloEventLocked(Audience& s, const Listener& l) {
  return {{"t", "hello"}, {"status", s.statusLocked()}, {"me", wireName(l.Status)}};
}

}  // namespace tvl
