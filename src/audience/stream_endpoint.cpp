// "/canli.mp3": the ring at once, then every chunk as the relay takes it in,
// until the relay cuts the listener off, the listener is kicked or leaves,
// or the client goes away. Going on or off air does not end a stream.
// Without a credential it is the station's public address, for any player.
#include <string>

#include "audience/handlers.h"
#include "audience/stream_admission.h"
#include "audience/audience.h"
#include "http/stream_pump.h"
#include "relay/relay.h"
#include "relay/stream_headers.h"
#include "relay/stream_sender.h"

namespace tvl::http {
namespace {

// Whatever way the stream ends, its subscription goes and the listener's
// stream count comes down. Locks are taken one after the other, never nested.
struct StreamCleanup {
  Audience& s;
  ByteQueue* queue;
  std::string id;
  ~StreamCleanup() {
    s.relay.unsubscribeAudio(queue);
    endStream(s, id);
  }
};

// A plain HTTP/1.1 stream leaves the request machinery after its headers:
// the I/O thread's stream sender carries it from there (see stream_sender.h).
Task<void> handOverStream(Audience& s, Response& res, const StreamLabels& labels, const std::string& id,
                          const std::string& key) {
  StreamStart start = startStream(s, id, key);
  if (start.refusal) {
    co_await refuseStream(res, start.refusal->status, start.refusal->text);
    co_return;
  }
  setMp3StreamHeaders(res, labels);
  // Counted before the headers go out: a player that has its answer is a
  // listener in the status.
  s.relay.joinAudio(id);
  std::optional<HandedOver> conn = co_await res.handOver();
  if (!conn) {
    s.relay.leaveAudio(id);
    endStream(s, id);
    co_return;
  }
  StreamSenderSetup setup{s.relay, s.timing.streamWriteStall, [&s](const std::string& id) { endStream(s, id); }};
  sendStream(setup, *conn, id, std::move(start.stop), labels.icy);
}

// Neither "id" nor "key": a player tuning in at the public address.
bool withoutCredential(const Request& req) { return !req.hasQueryParam("id") && !req.hasQueryParam("key"); }

}  // namespace

Task<void> handleStream(Audience& s, Request& req, Response& res) {
  bool player = withoutCredential(req);
  std::string id = req.queryParam("id");
  std::string key = req.queryParam("key");
  if (player && req.method == "HEAD") {
    // Asked whether the address plays: nobody is admitted for it.
    if (auto closed = publicStreamClosed(s)) {
      co_await refuseStream(res, closed->status, closed->text);
      co_return;
    }
  } else if (player) {
    PlayerPass pass = admitPlayer(s, req);
    if (pass.refusal) {
      co_await refuseStream(res, pass.refusal->status, pass.refusal->text);
      co_return;
    }
    id = pass.id;
    key = pass.key;
  } else if (auto refusal = admitStream(s, id, key)) {
    co_await refuseStream(res, refusal->status, refusal->text);
    co_return;
  }
  StreamLabels labels = streamLabels(s, req);
  if (req.method == "HEAD") {
    // The headers alone, as the stream would have them (no length: the
    // body has none). A body after them would be read by the client as
    // the answer to its next request.
    setMp3StreamHeaders(res, labels);
    co_await res.write("");
    co_return;
  }
  if (res.canHandOver()) {
    co_await handOverStream(s, res, labels, id, key);
    co_return;
  }
  // TLS and HTTP/2 streams stay with their connection's machinery. Every
  // response here can be flushed piece by piece (HTTP/1.1 writes, or
  // HTTP/2 data frames), so "streaming not supported" never arises.
  AudioSubscription sub = s.relay.subscribeAudio(id);
  StreamStart start = startStream(s, id, key);
  if (start.refusal) {
    s.relay.unsubscribeAudio(sub.queue.get());
    co_await refuseStream(res, start.refusal->status, start.refusal->text);
    co_return;
  }
  StreamCleanup cleanup{s, sub.queue.get(), id};

  setMp3StreamHeaders(res, labels);
  std::function<Bytes()> titles;
  if (labels.icy) titles = [&s] { return s.relay.airTitleBlock(); };
  // Cut off, kicked or left, replaced by a newer stream of the listener, or
  // the client gone: the stream ends.
  co_await pumpStream(res, sub.replay, sub.queue.get(), start.stop.get(), sub.cut.get(), std::move(titles));
}

}  // namespace tvl::http
