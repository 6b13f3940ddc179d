// The listener register: every listener session by id. It is the one owner
// of that map; everything else asks it. Guarded by the station lock
// (Audience::mu): the caller of every method holds it.
#pragma once
#include <cstddef>
#include <map>
#include <string>

#include "audience/listener.h"

namespace tvl {

class ListenerRegister {
 public:
  // The listener with that id, or null.
  Listener* byId(const std::string& id);
  // The listener named by id when key matches its key (compared in constant
  // time); null otherwise. A missing id or key is the empty string.
  Listener* find(const std::string& id, const std::string& key);
  bool has(const std::string& id) const { return byId_.count(id) > 0; }
  std::size_t size() const { return byId_.size(); }
  bool empty() const { return byId_.empty(); }
  // An id no listener has.
  std::string unusedId() const;
  Listener& add(Listener l);
  void remove(const std::string& id) { byId_.erase(id); }
  // Each listener, in the order of their ids.
  template <class F>
  void forEach(F&& f) {
    for (auto& [id, l] : byId_) f(l);
  }
  template <class F>
  void forEach(F&& f) const {
    for (const auto& [id, l] : byId_) f(l);
  }
  // Removes every listener for which drop(l) is true (it may change l).
  template <class P>
  void removeIf(P&& drop) {
    for (auto it = byId_.begin(); it != byId_.end();) {
      if (drop(it->second)) it = byId_.erase(it);
      else ++it;
    }
  }

 private:
  std::map<std::string, Listener> byId_;
};

// Ends the listener's audio and camera streams and clears their signals.
void stopStreamsLocked(Listener& l);
// Closes the listener's event queue (ending its event connection) and
// clears it.
void closeEventsLocked(Listener& l);

}  // namespace tvl
