#include "audience/register.h"

#include "core/ids.h"
#include "core/server.h"
#include "audience/listener.h"

namespace tvl {

Listener* listenerByIdLocked(Server& s, const std::string& id) {
  auto it = s.listeners.find(id);
  return it == s.listeners.end() ? nullptr : &it->second;
}

Listener* findListenerLocked(Server& s, const std::string& id, const std::string& key) {
  Listener* l = listenerByIdLocked(s, id);
  if (!l || !constantTimeEq(key, l->Key)) return nullptr;
  return l;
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
