// The reply headers of an endless MP3 stream: "/canli.mp3" and the relay feed
// answer with the same ones, so a relay serves what a listener would get.
#pragma once
#include <string>

#include "http/exchange.h"

namespace tvl::http {

inline void setMp3StreamHeaders(Response& res, const std::string& station) {
  res.setStatus(200);
  res.setHeader("Content-Type", "audio/mpeg");
  res.setHeader("Cache-Control", "no-store");
  res.setHeader("icy-name", station);
  res.setHeader("X-Accel-Buffering", "no");
}

}  // namespace tvl::http
