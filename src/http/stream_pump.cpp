#include "http/stream_pump.h"

#include <optional>
#include <string>

#include "http/icy.h"

namespace tvl::http {

Task<void> pumpStream(Response& res, std::vector<Bytes>& replay, ByteQueue* queue, Signal* stopA,
                      Signal* stopB, std::function<Bytes()> icyBlock) {
  // A stop or a cut ends the stream at once, even while a piece waits for a
  // client that does not read: the listener stops counting now, not when
  // the write stall runs out.
  res.endOn(stopA, stopB);
  struct LetGo {
    Response& res;
    ~LetGo() { res.endOn(nullptr, nullptr); }  // the signals belong to the caller
  } letGo{res};
  std::optional<IcyWriter> icy;
  if (icyBlock) icy.emplace();
  auto put = [&](std::string_view piece) -> Task<bool> {
    if (icy) co_return co_await icy->write(res, piece, icyBlock());
    co_return co_await res.write(piece);
  };
  co_await res.write("");  // the headers, also when nothing was kept
  for (const Bytes& item : replay) {
    std::string_view piece(*item);
    co_await put(piece);  // a failure here shows in the loop's next write
  }
  replay.clear();
  QueueWaiter waiter(queue, stopA, stopB, &res.clientGone());
  for (;;) {
    Wake w = co_await waiter.next();
    if (w.kind != Wake::Item) break;  // queue closed, stopped or client gone
    Bytes item = std::move(w.item);
    std::string_view piece(*item);
    bool ok = co_await put(piece);
    if (!ok) break;
  }
}

Task<void> refuseStream(Response& res, int status, std::string_view text) {
  res.setStatus(status);
  res.setHeader("Content-Type", "text/plain; charset=utf-8");
  res.setHeader("X-Content-Type-Options", "nosniff");
  std::string line = std::string(text) + "\n";
  co_await res.send(line);
}

}  // namespace tvl::http
