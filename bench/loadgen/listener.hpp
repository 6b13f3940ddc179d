// One listener: connects, asks for the stream, finds where its bytes begin
// in the source's history, checks every byte against it, and notes when
// each posted piece has fully arrived.
#pragma once
#include <string>

#include "common.hpp"
#include "http_wire.hpp"
#include "run_state.hpp"

namespace bench {

constexpr std::size_t kLocateBytes = 64;
constexpr std::size_t kLocateWindow = 20 * 16000;  // the last 20 s at 128 kbit/s

struct Listener {
  explicit Listener(asio::any_io_executor ex, std::string t) : sock(ex), target(std::move(t)) {}
  tcp::socket sock;
  std::string target;  // path and query
  Clock::time_point connectStart, firstByte;
  bool connected = false, gotFirst = false, failed = false, ended = false, closedByUs = false;
  bool corrupt = false, located = false;
  int status = 0;
  std::uint64_t pos = 0;    // source offset of the next byte expected
  std::size_t nextPiece = 0;  // next piece whose arrival is timed
  std::string pending;      // body bytes before the start is located
  bool chunked = false;
  ChunkedDecoder dec;

  void close() {
    closedByUs = true;
    boost::system::error_code ec;
    sock.close(ec);
  }
  bool done() const { return gotFirst || failed || ended; }
};

inline void consume(RunState& rs, Listener& l, const char* p, std::size_t n, Clock::time_point now) {
  if (!rs.hist.matches(l.pos, p, n)) {
    l.corrupt = true;  // a gap, a repeat or foreign bytes
    return;
  }
  l.pos += n;
  if (rs.measuring) rs.windowBytes += n;
  const auto& pieces = rs.hist.pieces();
  while (l.nextPiece < pieces.size() && pieces[l.nextPiece].end <= l.pos) {
    const Posted& piece = pieces[l.nextPiece++];
    if (piece.at >= rs.w0 && piece.at < rs.w1) rs.latMs.push_back(float(msBetween(piece.at, now)));
  }
}

inline void onBody(RunState& rs, Listener& l, const char* p, std::size_t n, Clock::time_point now) {
  if (n == 0) return;
  if (!l.gotFirst) l.gotFirst = true, l.firstByte = now;
  if (l.corrupt) return;
  if (l.located) return consume(rs, l, p, n, now);
  l.pending.append(p, n);
  if (l.pending.size() < kLocateBytes) return;
  std::int64_t start = rs.hist.locate(std::string_view(l.pending).substr(0, kLocateBytes), kLocateWindow);
  if (start < 0) {
    l.corrupt = true;
    return;
  }
  l.located = true;
  l.pos = std::uint64_t(start);
  l.nextPiece = rs.hist.firstPieceAfter(l.pos, l.connectStart);
  std::string first = std::move(l.pending);
  consume(rs, l, first.data(), first.size(), now);
}

inline Task<void> runListener(RunState& rs, Listener& l, tcp::endpoint ep) {
  l.connectStart = Clock::now();
  auto [cec] = co_await l.sock.async_connect(ep, useTuple);
  if (cec) {
    l.failed = true;
    co_return;
  }
  l.connected = true;
  std::string req = "GET " + l.target + " HTTP/1.1\r\nHost: " + ep.address().to_string() + ":" +
                    std::to_string(ep.port()) + "\r\nUser-Agent: tvl-bench\r\n\r\n";
  auto [wec, wn] = co_await asio::async_write(l.sock, asio::buffer(req), useTuple);
  if (wec) {
    l.failed = true;
    co_return;
  }
  l.sock.non_blocking(true);
  std::string head;
  bool inHead = true;
  // Wait for readiness, then read into the shared buffer: no buffer per
  // listener is parked in the kernel while it waits.
  for (;;) {
    auto [ec] = co_await l.sock.async_wait(tcp::socket::wait_read, useTuple);
    if (ec) break;
    boost::system::error_code rec;
    std::size_t n = l.sock.read_some(asio::buffer(rs.readBuf), rec);
    if (rec == asio::error::would_block || rec == asio::error::try_again) continue;
    if (rec) break;
    Clock::time_point now = Clock::now();
    const char* p = rs.readBuf.data();
    if (inHead) {
      head.append(p, n);
      std::size_t e = head.find("\r\n\r\n");
      if (e == std::string::npos) {
        if (head.size() > 16384) break;
        continue;
      }
      ResponseHead h = parseHead(std::string_view(head).substr(0, e));
      l.status = h.status;
      if (h.status != 200) {
        l.failed = true;
        break;
      }
      l.chunked = h.chunked;
      inHead = false;
      head.erase(0, e + 4);
      p = head.data();
      n = head.size();
    }
    if (!l.chunked) {
      onBody(rs, l, p, n, now);
    } else {
      auto sink = [&](const char* q, std::size_t m) { onBody(rs, l, q, m, now); };
      if (!l.dec.feed(p, n, sink)) l.corrupt = true;
    }
    if (!inHead) head.clear();
  }
  if (l.closedByUs || l.failed) co_return;
  if (inHead) l.failed = true;  // no answer at all
  else l.ended = true;          // the server cut the stream off
}

}  // namespace bench
