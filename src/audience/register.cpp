/*
 * Implements lookup and insertion for the listener map, and the two clean-up steps that end a
 * listener's streams and its event connection.
 */
#include "audience/register.h"

#include "core/ids.h"

namespace tvl {

Listener* ListenerRegister::byId(const std::string& id) {
  auto it = byId_.find(id);
  return it == byId_.end() ? nullptr : &it->second;
}

Listener* ListenerRegister::find(const std::string& id, const std::string& key) {
  Listener* l = byId(id);
  if (!l || !constantTimeEq(key, l->Key)) return nullptr;
  return l;
}

std::string ListenerRegister::unusedId() const {
  std::string id = rid(6);
  while (has(id)) id = rid(6);
  return id;
}

Listener& ListenerRegister::add(Listener l) {
  // The id is copied first because l is moved from in the next statement.
  std::string id = l.ID;
  // emplace keeps an existing entry with the same id and returns that one, so take new ids from
  // unusedId under the same lock.
  return byId_.emplace(std::move(id), std::move(l)).first->second;
}

void stopStreamsLocked(Listener& l) {
  for (auto* stop : {&l.stopStream, &l.audioStop}) {
    if (*stop) (*stop)->fire();
    stop->reset();
  }
}

void closeEventsLocked(Listener& l) {
  if (l.events) l.events->close();
  l.events.reset();
  l.poll = false;
  l.polls.clear();  // their queue is closed: they answer by themselves
}

}  // namespace tvl
