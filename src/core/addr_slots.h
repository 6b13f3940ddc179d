// Attempts under way, bounded in all and per client address, so that one
// address cannot take every place of a shared resource.
#pragma once
#include <cstddef>
#include <mutex>
#include <string>
#include <unordered_map>

namespace tvl {

// Thread-safe; its lock is a leaf (it may be taken with mu held and takes
// nothing else). The bounds come with each entry, so a record that owns
// them may change them (tests narrow them before the station serves).
class AddrSlots {
 public:
  enum class Entry { admitted, addressFull, allFull };
  // Admits an attempt of addr unless maxAll are under way in all or
  // maxPerAddr for addr; an admitted attempt ends with leave(addr).
  Entry enter(const std::string& addr, std::size_t maxAll, std::size_t maxPerAddr);
  void leave(const std::string& addr);
  std::size_t underWay() const;

 private:
  mutable std::mutex mu_;
  std::unordered_map<std::string, std::size_t> byAddr_;  // no entry: none under way
  std::size_t all_ = 0;
};

}  // namespace tvl
