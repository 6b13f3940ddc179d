// Events to listener pages.
#pragma once
#include <nlohmann/json.hpp>

namespace tvl {
struct Server;

// Sends an event to approved listeners ("status" to every listener with a
// queue). Takes mu itself: never call it with mu held.
void broadcast(Server& s, const nlohmann::json& ev);
// Builds the status record and sends it when it differs from the last one.
void pushStatus(Server& s);

}  // namespace tvl

namespace tvl {
struct Listener;
// Offers an event to one listener's queue without waiting; dropped when the
// queue is full or absent. The caller holds mu.
void offerLocked(Listener& l, const nlohmann::json& ev);
}  // namespace tvl
