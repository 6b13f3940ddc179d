/*
 * Serves a relay's pull of the station audio: the credential is checked first, a HEAD then gets
 * only headers, and other methods subscribe to the relay and are pumped from its queue.
 */
#include "station/relay_feed.h"

#include <string>

#include "audience/stream_admission.h"
#include "core/server.h"
#include "http/stream_pump.h"
#include "core/server.h"
#include "identity/relay_credential.h"
#include "relay/relay.h"
#include "relay/stream_headers.h"

namespace tvl::http {
namespace {

Task<void> refuse(Response& res, const RelayPullCheck& c) {
  if (c.challenge) res.setHeader("WWW-Authenticate", kRelayChallenge);
  if (c.status == 429) res.setHeader("Retry-After", "10");
  co_await refuseStream(res, c.status, c.text);
}

// Ends the subscription on every way out, including the late refusal and an exception from the
// pump. It is declared after sub, so it is destroyed first, while sub still holds the queue.
struct Unsubscribe {
  Server& s;
  ByteQueue* queue;
  ~Unsubscribe() { s.relay.unsubscribeAudio(queue); }
};

}  // namespace

Task<void> handleRelayFeed(Server& s, Request& req, Response& res) {
  // Status 0 admits the pull; any other status is sent as the refusal.
  RelayPullCheck check = co_await s.relayCredential.checkPull(req);
  if (check.status != 0) {
    co_await refuse(res, check);
    co_return;
  }
  StreamLabels labels = streamLabels(s.audience, req);
  if (req.method == "HEAD") {
    setMp3StreamHeaders(res, labels);
    co_await res.write("");
    co_return;
  }
  AudioSubscription sub = s.relay.subscribeAudio("");  // nobody's stream: not counted
  Unsubscribe cleanup{s, sub.queue.get()};
  if (check.revoked->fired()) {  // revoked between the check and now
    co_await refuse(res, RelayPullCheck{401, "Wrong relay user name or password.", true, nullptr});
    co_return;
  }
  setMp3StreamHeaders(res, labels);
  std::function<Bytes()> titles;
  if (labels.icy) titles = [&s] { return s.relay.airTitleBlock(); };
  co_await pumpStream(res, sub.replay, sub.queue.get(), check.revoked.get(), sub.cut.get(), std::move(titles));
}

}  // namespace tvl::http
