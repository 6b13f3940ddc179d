// One listener session in the register. Every field is guarded by the station lock (Audience::mu).
#pragma once
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/async.h"
#include "core/clock.h"

namespace tvl {

// Where a listener stands with the broadcaster; its name is only for the
// wire (replies, events, the console's rows).
enum class ListenerStatus { pending, approved, rejected, kicked };

constexpr const char* wireName(ListenerStatus s) {
  switch (s) {
    case ListenerStatus::pending: return "pending";
    case ListenerStatus::approved: return "approved";
    case ListenerStatus::rejected: return "rejected";
    case ListenerStatus::kicked: return "kicked";
  }
  return "pending";
}

constexpr std::optional<ListenerStatus> listenerStatusFrom(std::string_view name) {
  for (ListenerStatus s : {ListenerStatus::pending, ListenerStatus::approved, ListenerStatus::rejected,
                           ListenerStatus::kicked})
    if (name == wireName(s)) return s;
  return std::nullopt;
}

struct Listener {
  std::string ID;
  std::string Key;
  std::string Name;
  ListenerStatus Status = ListenerStatus::pending;
  SysTime Since{};
  SysTime Seen{};
  std::shared_ptr<ByteQueue> events;  // none while no event connection exists
  int streams = 0;                    // open audio streams
  SysTime lastChat{};
  std::shared_ptr<Signal> stopStream;  // ends every camera stream
  std::shared_ptr<Signal> audioStop;   // ends the one audio stream: kick, leave, or a newer stream
  std::string Inv;                     // normalised invitation code used to join
  bool poll = false;                   // events delivered by polling
  std::deque<std::shared_ptr<Signal>> polls;  // each open long poll's end, oldest first
  std::string Addr;                    // the client address it joined from (a kick bans it)
  // A player that tuned in at the public address without joining: named
  // after the player, it has no page, and it leaves the register when its
  // one stream ends.
  bool player = false;
};

}  // namespace tvl
