// Addresses kept from joining for a while: the kicked listeners'. Kicks come
// from the broadcaster alone, so the list stays short; lapsed bans go at the
// next ban. Guarded by the station lock (Audience::mu).
#pragma once
#include <map>
#include <string>

#include "core/clock.h"

namespace tvl::audience {

class AddressBans {
 public:
  // Keeps addr out until `until` (a later ban of it extends, never shortens).
  void ban(const std::string& addr, SysTime until, SysTime now);
  void lift(const std::string& addr) { until_.erase(addr); }
  bool banned(const std::string& addr, SysTime now) const;

 private:
  std::map<std::string, SysTime> until_;
};

}  // namespace tvl::audience
