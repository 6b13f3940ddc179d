// The audience's HTTP endpoints: the listener's audio stream and the event
// channel.
#pragma once
#include "http/exchange.h"

namespace tvl {
struct Audience;
}

namespace tvl::http {

// "/canli.mp3": the endless MP3 stream of one admitted listener.
Task<void> handleStream(Audience& s, Request& req, Response& res);

// "/canli.m3u" and "/canli.pls": the public stream address as a playlist.
Task<void> handlePlaylist(Audience& s, Request& req, Response& res);

}  // namespace tvl::http

namespace tvl {
// "/api/events": the listener's event stream, or its long poll.
Task<void> handleEvents(Audience& s, http::Request& req, http::Response& res);
}  // namespace tvl
