/*
 * Keeps the camera's on/off state, its cache of records since the last key frame and its
 * subscribers, all under one mutex. camPush caches each record and offers it to the subscribers;
 * camJoin copies the cache and registers the viewer in the same locked step, so no record falls
 * between the two. Each successful join needs a camLeave, or the subscriber stays in the set.
 */
#include "camera/camera.h"

#include <chrono>

#include "audience/events.h"
#include "camera/frame_record.h"
#include "core/server.h"
#include "camera/cam_state.h"

namespace tvl {

bool camIsOn(Server& s) {
  std::lock_guard lk(s.cam.mu);
  return s.cam.on;
}

bool camSwitch(Server& s, bool on) {
  CamState& c = s.cam;
  std::lock_guard lk(c.mu);
  bool was = c.on;
  c.on = on;
  // Cleared even when the state stays the same, so after a repeated "on" nothing is cached until
  // the next key frame.
  c.gop.clear();
  if (on && !was) {
    c.frames = 0;
    c.bytes = 0;
    c.since = s.clock.now();
    c.stop = std::make_shared<Signal>();
  } else if (!on && was) {
    if (c.stop) c.stop->fire();
    c.stop.reset();
  }
  return on != was;
}

void camSet(Server& s, bool on) {
  // The camera lock is already released here, so broadcast runs without it.
  if (!camSwitch(s, on)) return;
  nlohmann::json ev = {{"t", "cam"}, {"on", on}};
  broadcast(s.audience, ev);
}

void camOff(Server& s) { camSet(s, false); }

void camPush(Server& s, Bytes record) {
  CamState& c = s.cam;
  bool key = isKeyFrame(*record);
  std::lock_guard lk(c.mu);
  if (!c.on) return;
  if (key) {
    c.gop.assign(1, record);
  } else if (!c.gop.empty() && c.gop.size() < kCamGopMax) {
    c.gop.push_back(record);
  }
  ++c.frames;
  c.bytes += std::int64_t(record->size());
  for (const auto& sub : c.subs) {
    if (sub->needKey) {
      if (!key) continue;
      sub->needKey = false;
    }
    // A full queue costs this viewer the record and the deltas after it, which build on it.
    if (!sub->ch.tryPut(record)) sub->needKey = true;
  }
}

int camViewers(Server& s) {
  std::lock_guard lk(s.cam.mu);
  std::set<std::string> ids;
  for (const auto& sub : s.cam.subs) ids.insert(sub->id);
  return int(ids.size());
}

nlohmann::json camStats(Server& s) {
  CamState& c = s.cam;
  std::lock_guard lk(c.mu);
  std::int64_t kbps = 0;
  auto elapsed = std::chrono::duration<double>(s.clock.now() - c.since).count();
  // For example, 500,000 bytes over 4 seconds give 1000 kbps.
  if (c.on && elapsed > 2.0) kbps = std::int64_t(double(c.bytes) * 8 / 1000 / elapsed);
  return {{"cam", c.on}, {"camKbps", kbps}};
}

CamViewer camJoin(Server& s, const std::string& listenerId) {
  CamState& c = s.cam;
  CamViewer v;
  std::lock_guard lk(c.mu);
  if (!c.on) return v;
  v.sub = std::make_shared<CamSub>(listenerId);
  v.replay = c.gop;
  v.sub->needKey = c.gop.empty();
  v.stop = c.stop;
  c.subs.insert(v.sub);
  return v;
}

void camLeave(Server& s, const std::shared_ptr<CamSub>& sub) {
  std::lock_guard lk(s.cam.mu);
  s.cam.subs.erase(sub);
}

}  // namespace tvl
