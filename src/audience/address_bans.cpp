/*
 * Keeps one expiry per address, over at the very instant it names.
 */
#include "audience/address_bans.h"

#include <algorithm>

namespace tvl::audience {

void AddressBans::ban(const std::string& addr, SysTime until, SysTime now) {
  std::erase_if(until_, [&](const auto& kv) { return kv.second <= now; });
  SysTime& at = until_[addr];
  // A new entry starts at the epoch, so until wins there.
  at = std::max(at, until);
}

bool AddressBans::banned(const std::string& addr, SysTime now) const {
  auto it = until_.find(addr);
  return it != until_.end() && now < it->second;
}

}  // namespace tvl::audience
