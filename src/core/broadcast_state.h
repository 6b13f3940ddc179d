// The broadcast's own state: whether it is live, its session name, the
// programme's mode and title, the track the console reports as audible and
// when the console was last heard from. This class is its one owner; it has
// its own lock, a leaf (taken under mu or alone, never around another).
// The layers that carry a broadcast ask it only through BroadcastView.
#pragma once
#include <mutex>
#include <string>

#include "core/clock.h"

namespace tvl {

// What the relay, the camera, AutoDJ and the recorder ask of the broadcast.
class BroadcastView {
 public:
  virtual bool isLive() const = 0;
  // The console was heard from (an upload, a camera frame, a poll): the
  // janitor ends a broadcast whose console has been gone too long.
  virtual void sourceSeen() = 0;
  // The show's title as the broadcaster typed it.
  virtual std::string title() const = 0;

 protected:
  ~BroadcastView() = default;
};

struct BroadcastSnapshot {
  bool live = false;
  std::string mode;
  std::string title;
  std::string liveTrack;
  std::string session;
  SysTime seen{};
};

struct LiveChange {
  bool was = false;
  bool now = false;
  bool started() const { return now && !was; }
  bool ended() const { return was && !now; }
};

class Broadcast final : public BroadcastView {
 public:
  // Each run of the process starts with a session name of its own.
  explicit Broadcast(const Clock& clock);

  bool isLive() const override;
  void sourceSeen() override;
  std::string title() const override;

  // Going on or off the air (the console's "live"): counts as hearing from
  // the console; a new broadcast gets a new session name, an ended one
  // forgets the reported track.
  LiveChange setLive(bool want);
  // Ends the broadcast when the console has not been heard from for longer
  // than limit; true when it did.
  bool endIfUnheardFor(std::chrono::milliseconds limit);
  // The track the live console reports as audible.
  void setLiveTrack(std::string track);
  // True when the mode changed.
  bool setMode(const std::string& mode);
  void setTitle(std::string title);

  BroadcastSnapshot snapshot() const;

 private:
  const Clock& clock_;
  mutable std::mutex mu_;
  bool live_ = false;
  SysTime seen_{};
  std::string mode_ = "podcast";
  std::string title_;
  // Shown while live; forgotten when the broadcast ends.
  std::string liveTrack_;
  std::string session_;
};

}  // namespace tvl
