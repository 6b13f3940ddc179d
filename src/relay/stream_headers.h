// The reply headers of an endless MP3 stream: "/canli.mp3" and the relay feed
// answer with the same ones, so a relay serves what a listener would get.
#pragma once
#include <string>

#include "http/exchange.h"
#include "http/icy.h"

namespace tvl {

// What a stream's headers say of the station.
struct StreamLabels {
  std::string station;
  std::string tagline;
  std::string pageUrl;  // the listener page at the address the request came to; "" when unknown
  int kbps = 0;         // the bit rate on the air; 0: unknown
  bool icy = false;     // the client asked for in-stream metadata
};

}  // namespace tvl

namespace tvl::http {

// The players' ("icy-") headers follow Icecast's: name, description, the
// station's page, bit rate, not listed in any directory, and, when asked
// for, where the metadata blocks come. The body ends where the connection
// does.
inline void setMp3StreamHeaders(Response& res, const StreamLabels& l) {
  res.setStatus(200);
  res.setHeader("Content-Type", "audio/mpeg");
  res.setHeader("Cache-Control", "no-store");
  res.setHeader("icy-name", l.station);
  if (!l.tagline.empty()) res.setHeader("icy-description", l.tagline);
  if (!l.pageUrl.empty()) res.setHeader("icy-url", l.pageUrl);
  if (l.kbps > 0) res.setHeader("icy-br", std::to_string(l.kbps));
  res.setHeader("icy-pub", "0");
  if (l.icy) res.setHeader("icy-metaint", std::to_string(kIcyMetaInt));
  res.setHeader("X-Accel-Buffering", "no");
  res.closeDelimited();
}

}  // namespace tvl::http
