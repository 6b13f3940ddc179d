// The one source: real MP3 in quarter-second pieces at real-time pace. To
// the station it posts each piece to "/api/ingest"; to Icecast it streams
// the pieces into one HTTP PUT. Each piece enters the history just before
// it is sent, so no listener can receive bytes the history lacks.
#pragma once
#include <string>
#include <vector>

#include "common.hpp"
#include "http_conn.hpp"
#include "mp3_pieces.hpp"
#include "run_state.hpp"

namespace bench {

// Piece k of the endless source (the file repeats) and when it is due.
struct Due {
  const Mp3Piece* piece;
  Clock::time_point at;
};

inline Due dueAt(const std::vector<Mp3Piece>& pieces, Clock::time_point t0, std::size_t k) {
  const Mp3Piece& p = pieces[k % pieces.size()];
  double sec = double(k / pieces.size()) * pieces.back().endSec + p.endSec;
  return Due{&p, t0 + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(sec))};
}

inline void notePost(RunState& rs, const Due& d) {
  Clock::time_point now = Clock::now();
  double late = msBetween(d.at, now);
  if (late > rs.sourceLateMaxMs && rs.measuring) rs.sourceLateMaxMs = late;
  rs.hist.post(d.piece->bytes, now);
}

inline Task<void> stationSource(RunState& rs, tcp::endpoint ep, const std::vector<Mp3Piece>& pieces,
                                std::string token, std::string gen) {
  HttpConn conn(co_await asio::this_coro::executor, ep);
  std::string headers = "X-TVL-Token: " + token + "\r\nX-TVL-Gen: " + gen +
                        "\r\nContent-Type: application/octet-stream\r\n";
  Clock::time_point t0 = Clock::now();
  for (std::size_t k = 0; !rs.stopping; ++k) {
    Due d = dueAt(pieces, t0, k);
    co_await sleepUntil(d.at);
    if (rs.stopping) break;
    notePost(rs, d);
    Reply r = co_await conn.request("POST", "/api/ingest", d.piece->bytes, headers);
    // The station answers 200 whether or not it took the piece: "live" and
    // "gen" say whether it did.
    if (r.status != 200 || jsonMember(r.body, "live") != "true" || jsonMember(r.body, "gen") != gen) {
      rs.sourceErrors++;
      rs.sourceNote = "ingest answered " + std::to_string(r.status) + " " + r.body;
    }
  }
}

inline std::string base64(const std::string& in) {
  static const char* t = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  for (; i + 2 < in.size(); i += 3) {
    unsigned v = (unsigned char)in[i] << 16 | (unsigned char)in[i + 1] << 8 | (unsigned char)in[i + 2];
    out += {t[v >> 18], t[(v >> 12) & 63], t[(v >> 6) & 63], t[v & 63]};
  }
  if (i + 1 == in.size()) {
    unsigned v = (unsigned char)in[i] << 16;
    out += {t[v >> 18], t[(v >> 12) & 63], '=', '='};
  } else if (i + 2 == in.size()) {
    unsigned v = (unsigned char)in[i] << 16 | (unsigned char)in[i + 1] << 8;
    out += {t[v >> 18], t[(v >> 12) & 63], t[(v >> 6) & 63], '='};
  }
  return out;
}

// A failed start or a lost connection is counted as a source error.
inline Task<void> icecastSource(RunState& rs, tcp::endpoint ep, const std::vector<Mp3Piece>& pieces,
                                std::string mount, std::string password) {
  tcp::socket sock(co_await asio::this_coro::executor);
  auto [cec] = co_await sock.async_connect(ep, useTuple);
  if (cec) {
    rs.sourceErrors++;
    rs.sourceNote = "cannot connect the source: " + cec.message();
    co_return;
  }
  sock.set_option(tcp::no_delay(true));
  std::string auth = base64("source:" + password);
  std::string head = "PUT " + mount + " HTTP/1.1\r\nHost: " + ep.address().to_string() + ":" +
                     std::to_string(ep.port()) + "\r\nAuthorization: Basic " + auth +
                     "\r\nContent-Type: audio/mpeg\r\nIce-Public: 0\r\nIce-Name: bench\r\n"
                     "Expect: 100-continue\r\n\r\n";
  auto [wec, wn] = co_await asio::async_write(sock, asio::buffer(head), useTuple);
  std::string answer;
  auto [rec, rn] = co_await asio::async_read_until(sock, asio::dynamic_buffer(answer), "\r\n\r\n", useTuple);
  int status = rec ? 0 : parseHead(std::string_view(answer).substr(0, rn)).status;
  if (wec || (status != 100 && status != 200)) {
    rs.sourceErrors++;
    rs.sourceNote = "the server refused the source: " + answer.substr(0, 200);
    co_return;
  }
  Clock::time_point t0 = Clock::now();
  for (std::size_t k = 0; !rs.stopping; ++k) {
    Due d = dueAt(pieces, t0, k);
    co_await sleepUntil(d.at);
    if (rs.stopping) break;
    notePost(rs, d);
    auto [ec, n] = co_await asio::async_write(sock, asio::buffer(d.piece->bytes), useTuple);
    if (ec) {
      rs.sourceErrors++;
      rs.sourceNote = "source connection lost: " + ec.message();
      co_return;
    }
  }
}

}  // namespace bench
