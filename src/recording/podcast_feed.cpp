/*
 * Turns recordings into the texts a podcast app fetches, by plain string building for the feed and
 * through the JSON library for the chapters. podcastXml walks the entries once and leans on the
 * helpers here for titles, dates and escaping. Nothing is stored between calls and no lock is
 * taken, so callers pass in copies or data that cannot change meanwhile.
 */
#include "recording/podcast_feed.h"

#include <ctime>

#include <nlohmann/json.hpp>

#include "core/text.h"

namespace tvl {
namespace {

// The page escapes, without the control characters XML 1.0 does not allow
// at all (a title may carry any byte a console typed).
std::string xmlEscape(const std::string& s) {
  std::string kept;
  kept.reserve(s.size());
  // The cast matters where char is signed: bytes of UTF-8 letters from 0x80 up would count as
  // negative there, fall below 0x20 and be lost.
  for (char c : s)
    if (static_cast<unsigned char>(c) >= 0x20 || c == '\t' || c == '\n' || c == '\r') kept += c;
  return htmlEscape(kept);
}

// Uses the reentrant gmtime_r, since requests may format dates on several threads at once.
std::tm utc(std::int64_t secs) {
  std::time_t t = std::time_t(secs);
  std::tm tm{};
  gmtime_r(&t, &tm);
  return tm;
}

std::string two(int v) { return (v < 10 ? "0" : "") + std::to_string(v); }

}  // namespace

// The names come from fixed tables because strftime would write them in the process's locale,
// while the feed needs the English ones. tm_wday counts from Sunday as 0 and tm_mon from January
// as 0, which is the order of the tables.
std::string rfc822Date(std::int64_t secs) {
  static const char* days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::tm t = utc(secs);
  return std::string(days[t.tm_wday]) + ", " + two(t.tm_mday) + " " + months[t.tm_mon] + " " +
         std::to_string(t.tm_year + 1900) + " " + two(t.tm_hour) + ":" + two(t.tm_min) + ":" + two(t.tm_sec) +
         " +0000";
}

// An entry's own title wins; the made-up one is not stored, so it follows a change of the
// station's name.
std::string recShownTitle(const RecEntry& e, const std::string& station) {
  if (!e.Title.empty()) return e.Title;
  std::tm t = utc(e.Start);
  return station + " " + std::to_string(t.tm_year + 1900) + "-" + two(t.tm_mon + 1) + "-" + two(t.tm_mday) + " " +
         two(t.tm_hour) + ":" + two(t.tm_min);
}

std::string podcastXml(const FeedChannel& ch, const std::vector<RecEntry>& items) {
  std::string x = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  x += "<rss version=\"2.0\" xmlns:itunes=\"http://www.itunes.com/dtds/podcast-1.0.dtd\" "
       "xmlns:podcast=\"https://podcastindex.org/namespace/1.0\" "
       "xmlns:atom=\"http://www.w3.org/2005/Atom\">\n<channel>\n";
  x += "<title>" + xmlEscape(ch.title) + "</title>\n";
  x += "<link>" + xmlEscape(ch.link) + "</link>\n";
  x += "<atom:link href=\"" + xmlEscape(ch.link + "podcast.xml") + "\" rel=\"self\" type=\"application/rss+xml\"/>\n";
  x += "<description>" + xmlEscape(ch.description) + "</description>\n";
  x += "<itunes:summary>" + xmlEscape(ch.description) + "</itunes:summary>\n";
  x += "<itunes:author>" + xmlEscape(ch.title) + "</itunes:author>\n";
  x += "<itunes:image href=\"" + xmlEscape(ch.image) + "\"/>\n";
  x += "<image><url>" + xmlEscape(ch.image) + "</url><title>" + xmlEscape(ch.title) + "</title><link>" +
       xmlEscape(ch.link) + "</link></image>\n";
  x += "<itunes:category text=\"Music\"/>\n<itunes:explicit>false</itunes:explicit>\n";
  // The index runs oldest first, so walking it backwards puts the newest show on top.
  for (auto it = items.rbegin(); it != items.rend(); ++it) {
    const RecEntry& e = *it;
    std::string file = ch.link + "rec/" + e.Id + ".mp3";
    x += "<item>\n";
    x += "<title>" + xmlEscape(recShownTitle(e, ch.title)) + "</title>\n";
    x += "<description>" + xmlEscape(e.Desc) + "</description>\n";
    x += "<pubDate>" + rfc822Date(e.Start) + "</pubDate>\n";
    // The id is no address, so isPermaLink must be false or readers would try to open it. It stays
    // the same when a show is renamed, so apps do not take it for a new episode.
    x += "<guid isPermaLink=\"false\">" + xmlEscape(e.Id) + "</guid>\n";
    x += "<enclosure url=\"" + xmlEscape(file) + "\" length=\"" + std::to_string(e.Size) + "\" type=\"audio/mpeg\"/>\n";
    // Whole seconds, rounded to the nearest: 61.5 becomes 62.
    x += "<itunes:duration>" + std::to_string(std::int64_t(e.Dur + 0.5)) + "</itunes:duration>\n";
    x += "<itunes:episodeType>full</itunes:episodeType>\n";
    if (!e.Chapters.empty())
      x += "<podcast:chapters url=\"" + xmlEscape(ch.link + "rec/" + e.Id + ".chapters.json") +
           "\" type=\"application/json+chapters\"/>\n";
    x += "</item>\n";
  }
  x += "</channel>\n</rss>\n";
  return x;
}

std::string chaptersJson(const std::vector<RecChapter>& chapters) {
  nlohmann::ordered_json o;
  o["version"] = "1.2.0";
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const RecChapter& c : chapters) {
    nlohmann::ordered_json one;
    // Milliseconds to seconds with the fraction kept: 1500 becomes 1.5.
    one["startTime"] = double(c.AtMs) / 1000.0;
    one["title"] = c.Name;
    list.push_back(std::move(one));
  }
  o["chapters"] = std::move(list);
  // Bytes that are not valid UTF-8 are replaced; the library's default would throw on them and
  // fail the whole answer.
  return o.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace tvl
