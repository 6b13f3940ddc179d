#include "camera/camera.h"

#include <chrono>
#include <set>

#include "camera/frame_record.h"

namespace tvl {

bool Camera::isOn() {
  std::lock_guard lk(st_.mu);
  return st_.on;
}

bool Camera::switchTo(bool on) {
  CamState& c = st_;
  std::lock_guard lk(c.mu);
  bool was = c.on;
  c.on = on;
  c.gop.clear();
  if (on && !was) {
    c.frames = 0;
    c.bytes = 0;
    c.since = clock_.now();
    c.stop = std::make_shared<Signal>();
  } else if (!on && was) {
    if (c.stop) c.stop->fire();
    c.stop.reset();
  }
  return on != was;
}

CamSwitch Camera::consoleSwitchLocked(bool want) {
  CamSwitch sw;
  sw.on = want && broadcast_.isLive();
  sw.changed = switchTo(sw.on);
  return sw;
}

void Camera::announce(const CamSwitch& sw) {
  if (sw.changed) {
    nlohmann::json ev = {{"t", "cam"}, {"on", sw.on}};
    parent_.tellListeners(ev);
  }
  parent_.statusChanged();
}

void Camera::off() {
  if (!switchTo(false)) return;
  nlohmann::json ev = {{"t", "cam"}, {"on", false}};
  parent_.tellListeners(ev);
}

bool Camera::consoleUpload(const std::string& token) {
  std::lock_guard lk(stationMu_);
  if (!sessions_.authedLocked(token)) return false;
  broadcast_.sourceSeen();
  return true;
}

void Camera::push(Bytes record) {
  CamState& c = st_;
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
    if (!sub->ch.tryPut(record)) sub->needKey = true;
  }
}

int Camera::viewers() {
  std::lock_guard lk(st_.mu);
  std::set<std::string> ids;
  for (const auto& sub : st_.subs) ids.insert(sub->id);
  return int(ids.size());
}

nlohmann::json Camera::stats() {
  CamState& c = st_;
  std::lock_guard lk(c.mu);
  std::int64_t kbps = 0;
  auto elapsed = std::chrono::duration<double>(clock_.now() - c.since).count();
  if (c.on && elapsed > 2.0) kbps = std::int64_t(double(c.bytes) * 8 / 1000 / elapsed);
  return {{"cam", c.on}, {"camKbps", kbps}};
}

bool Camera::waitsForKey(const std::string& listenerId) {
  std::lock_guard lk(st_.mu);
  for (const auto& sub : st_.subs)
    if (sub->id == listenerId) return sub->needKey;
  return false;
}

CamViewer Camera::join(const std::string& listenerId) {
  CamState& c = st_;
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

void Camera::leave(const std::shared_ptr<CamSub>& sub) {
  std::lock_guard lk(st_.mu);
  st_.subs.erase(sub);
}

}  // namespace tvl
