// The camera relay's operations on the Server record. Each takes only the
// camera lock, so each may be called with mu held (mu comes first), except
// camSet and camOff, which send an event and so take mu themselves.
#pragma once
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "camera/cam_state.h"

namespace tvl {
struct Server;

// The camera relay is on.
bool camIsOn(Server& s);
// Switches the relay on or off without telling anyone; returns whether the
// state changed. Every call empties the cache. Switching on starts a new
// period (counters, time, stop signal); switching off fires the stop signal.
bool camSwitch(Server& s, bool on);
// camSwitch, then the {"t":"cam","on":B} event when the state changed.
// Never call it with mu held.
void camSet(Server& s, bool on);
// camSet with false: what going off air does to the camera.
void camOff(Server& s);

// Takes one record in: the cache follows the key frames, and every viewer
// gets it without waiting; a viewer whose queue is full waits for the next
// key frame instead.
void camPush(Server& s, Bytes record);

// Distinct listener ids among the open viewer streams.
int camViewers(Server& s);
// {"cam": on, "camKbps": rate}; the rate is averaged over the time since
// switching on, and 0 during the first 2 seconds.
nlohmann::json camStats(Server& s);

// A viewer registered together with the cache it starts with, in one
// locked step, so it sees every record once. Null sub: the camera is off.
struct CamViewer {
  std::shared_ptr<CamSub> sub;
  std::vector<Bytes> replay;
  std::shared_ptr<Signal> stop;  // the camera's, for this on-period
};
CamViewer camJoin(Server& s, const std::string& listenerId);
void camLeave(Server& s, const std::shared_ptr<CamSub>& sub);

}  // namespace tvl
