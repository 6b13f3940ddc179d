// The podcast feed's text: RSS 2.0 with the iTunes namespace (what podcast
// apps read) and Podcasting 2.0's chapters; and the chapters' JSON.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "recording/rec_entry.h"

namespace tvl {

struct FeedChannel {
  std::string title, description, link, image;  // link ends with "/"
};

// One item per entry given (the caller gives the published ones), newest
// first; addresses below the channel's link.
std::string podcastXml(const FeedChannel& ch, const std::vector<RecEntry>& items);

// {"version":"1.2.0","chapters":[{"startTime":s,"title":t},...]}
std::string chaptersJson(const std::vector<RecChapter>& chapters);

// "Mon, 04 Jan 2027 06:50:00 +0000" (RFC 822, as RSS wants it).
std::string rfc822Date(std::int64_t secs);
// The title shown for a show without one: "<station> 2027-01-04 06:50" (UTC).
std::string recShownTitle(const RecEntry& e, const std::string& station);

}  // namespace tvl
