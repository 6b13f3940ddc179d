// The camera relay: the one owner of the camera's state (CamState), guarded
// by its own lock, a leaf. Every operation takes only that lock, so each
// may be called with the station lock held (it comes first), except
// consoleUpload, which takes the station lock, and announce and off, which
// tell the pages through the parent and so take it too.
#pragma once
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "audience/stream_admission.h"
#include "camera/cam_state.h"
#include "core/broadcast_state.h"
#include "core/clock.h"
#include "core/session_check.h"

namespace tvl {

// The station's answer to a would-be viewer: a refusal, or the signal that
// ends the listener's streams (a kick or leave) and the listener cap.
struct ViewerPass {
  std::optional<StreamRefusal> refusal;
  std::shared_ptr<Signal> listenerStop;
  std::int64_t cap = 0;
};

// What the camera asks of the station around it.
class CameraParent {
 public:
  // Checks a listener's credential and status for the viewer stream; the
  // listener's stop signal is made when it has none, so a kick or leave
  // ends this stream too. Takes the station lock.
  virtual ViewerPass admitViewer(const std::string& id, const std::string& key) = 0;
  // Sends an event to the approved listeners. Takes the station lock: never
  // call it with that lock held.
  virtual void tellListeners(const nlohmann::json& ev) = 0;
  // Pushes the status to every page when it changed. Takes the push lock,
  // then the station lock: never call it with either held.
  virtual void statusChanged() = 0;

 protected:
  ~CameraParent() = default;
};

// A viewer registered together with the cache it starts with, in one
// locked step, so it sees every record once. Null sub: the camera is off.
struct CamViewer {
  std::shared_ptr<CamSub> sub;
  std::vector<Bytes> replay;
  std::shared_ptr<Signal> stop;  // the camera's, for this on-period
};

// What a switch did: whether the state changed, and the state now.
struct CamSwitch {
  bool changed = false;
  bool on = false;
};

class Camera {
 public:
  // stationMu and sessions: the station lock and the session check it
  // guards, for the console's signed-in uploads.
  Camera(const Clock& clock, std::mutex& stationMu, const SessionCheck& sessions, BroadcastView& broadcast,
         CameraParent& parent)
      : clock_(clock), stationMu_(stationMu), sessions_(sessions), broadcast_(broadcast), parent_(parent) {}
  Camera(const Camera&) = delete;
  Camera& operator=(const Camera&) = delete;

  bool isOn();
  // Switches the relay on or off without telling anyone; returns whether
  // the state changed. Every call empties the cache. Switching on starts a
  // new period (counters, time, stop signal); switching off fires the stop
  // signal.
  bool switchTo(bool on);
  // The console's switch: on only while the broadcast is live. The caller
  // holds the station lock, under which going off air is decided too, so
  // the camera can never stay on after the broadcast ended.
  CamSwitch consoleSwitchLocked(bool want);
  // After a switch: the {"t":"cam","on":B} event when it changed, then the
  // status push. Never call it with the station lock held.
  void announce(const CamSwitch& sw);
  // What going off air does to the camera (going off air is decided before).
  // Never call it with the station lock held.
  void off();

  // A signed-in upload is a sign of life of the console, like an audio one.
  // Takes the station lock.
  bool consoleUpload(const std::string& token);
  // Takes one record in: the cache follows the key frames, and every viewer
  // gets it without waiting; a viewer whose queue is full waits for the
  // next key frame instead.
  void push(Bytes record);

  // Distinct listener ids among the open viewer streams.
  int viewers();
  // {"cam": on, "camKbps": rate}; the rate is averaged over the time since
  // switching on, and 0 during the first 2 seconds.
  nlohmann::json stats();
  // Whether that listener's viewer stream waits for the next key frame
  // (false when it has none).
  bool waitsForKey(const std::string& listenerId);

  // The station's check of a would-be viewer (see CameraParent).
  ViewerPass admitViewer(const std::string& id, const std::string& key) { return parent_.admitViewer(id, key); }
  CamViewer join(const std::string& listenerId);
  void leave(const std::shared_ptr<CamSub>& sub);

 private:
  const Clock& clock_;
  std::mutex& stationMu_;
  const SessionCheck& sessions_;
  BroadcastView& broadcast_;
  CameraParent& parent_;
  CamState st_;
};

}  // namespace tvl
