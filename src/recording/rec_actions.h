// The recordings' actions ("recs", "recedit", "recdel", "recadj") and their
// addresses: each file at "/rec/<id>.mp3" with its chapters beside it, and
// the podcast feed "/podcast.xml".
#pragma once
#include "core/actions.h"
#include "http/exchange.h"

namespace tvl {
class Recordings;

void registerRecordingActions(ActionTable& t, Recordings& r);

}  // namespace tvl

namespace tvl::http {

// "/rec/<id>.mp3" (byte ranges) and "/rec/<id>.chapters.json": a published
// recording for anybody; another with the session token in "X-TVL-Token" or
// its play key in "k". 404 otherwise, so nobody learns it exists.
Task<void> handleRecFile(Recordings& r, Request& req, Response& res);
// "/podcast.xml": RSS 2.0 with the iTunes and Podcasting 2.0 namespaces.
Task<void> handlePodcast(Recordings& r, Request& req, Response& res);

}  // namespace tvl::http
