// Events to listener pages. An event is encoded once (members in sorted
// order) and the same bytes are offered to every queue; an offer never
// waits, and a full queue loses the event for that listener only.
#pragma once
#include <nlohmann/json.hpp>

#include "core/async.h"

namespace tvl {
struct Audience;
struct Listener;

// Sends an event to approved listeners ("status" to every listener with a
// queue). Takes mu itself: never call it with mu held.
void broadcast(Audience& s, const nlohmann::json& ev);
// Builds the status record and sends it when it differs from the last one.
// Takes push.mu, then mu: never call it with either held.
void pushStatus(Audience& s);

// Offers an event to one listener's queue without waiting; dropped when the
// queue is full or absent. The caller holds mu.
void offerLocked(Listener& l, const nlohmann::json& ev);
void offerLocked(Listener& l, const Bytes& encoded);

// The "status" event made from a status record: its ten members that
// listener pages follow, null where the record has none.
nlohmann::json statusEvent(const nlohmann::json& status);
// The "hello" event for a listener. The caller holds mu.
nlohmann::json helloEventLocked(Audience& s, const Listener& l);

}  // namespace tvl
