// "/canli.cam": the cached group of pictures at once, then every record as
// it is taken in, until the camera goes off, the listener is kicked or
// leaves, or the client goes away. A viewer that falls behind is never cut
// off: the relay makes it skip to the next key frame.
#include <memory>
#include <optional>
#include <string>

#include "audience/register.h"
#include "camera/camera.h"
#include "camera/handlers.h"
#include "audience/audience.h"
#include "core/server.h"
#include "http/stream_pump.h"
#include "audience/stream_admission.h"

namespace tvl::http {
namespace {

constexpr StreamRefusal kCamOff{404, "The camera is off."};

struct ViewerPass {
  std::optional<StreamRefusal> refusal;
  std::shared_ptr<Signal> listenerStop;
  std::int64_t cap = 0;
};

// Credential and status under mu; the listener's stop signal is made here
// when absent, so a kick or leave ends this stream too.
ViewerPass checkListener(Server& s, const std::string& id, const std::string& key) {
  ViewerPass p;
  std::lock_guard lk(s.mu);
  Listener* l = s.audience.listeners.find(id, key);
  if (!l) {
    p.refusal = kSessionEnded;
    return p;
  }
  if (l->Status != ListenerStatus::approved) {
    p.refusal = kNotApproved;
    return p;
  }
  if (!l->stopStream) l->stopStream = std::make_shared<Signal>();
  p.listenerStop = l->stopStream;
  p.cap = listenerCap(s.cfg.get());
  return p;
}

// Every way out of an admitted stream removes the viewer.
struct ViewerCleanup {
  Server& s;
  std::shared_ptr<CamSub> sub;
  ~ViewerCleanup() { camLeave(s, sub); }
};

}  // namespace

Task<void> handleCamStream(Server& s, Request& req, Response& res) {
  std::string id = req.queryParam("id");
  std::string key = req.queryParam("key");
  ViewerPass pass = checkListener(s, id, key);
  if (pass.refusal) {
    co_await refuseStream(res, pass.refusal->status, pass.refusal->text);
    co_return;
  }
  // Unlike audio, a listener already watching is counted against the cap
  // like anyone else.
  if (camViewers(s) >= pass.cap) {
    co_await refuseStream(res, kFull.status, kFull.text);
    co_return;
  }
  // Every response here can be flushed piece by piece (HTTP/1.1 chunks or
  // HTTP/2 data frames), so "streaming not supported" never arises.
  CamViewer v = camJoin(s, id);
  if (!v.sub) {
    co_await refuseStream(res, kCamOff.status, kCamOff.text);
    co_return;
  }
  ViewerCleanup cleanup{s, v.sub};

  res.setStatus(200);
  res.setHeader("Content-Type", "application/octet-stream");
  res.setHeader("Cache-Control", "no-store");
  res.setHeader("X-Accel-Buffering", "no");
  // Camera off, kicked or left, or the client gone: the stream ends.
  co_await pumpStream(res, v.replay, &v.sub->ch, v.stop.get(), pass.listenerStop.get());
}

}  // namespace tvl::http
