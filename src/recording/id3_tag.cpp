/*
 * Builds the tag from the inside out: strings become frames, chapter frames hold a title frame of
 * their own, and recId3Tag sets it all behind a ten-byte header and pads it with zeros to the
 * fixed size. The descriptive frames are laid down first and the chapters get the room that is
 * left. id3TagSize goes the other way and reads such a header to tell how many bytes come before
 * the audio.
 */
#include "recording/id3_tag.h"

#include <ctime>

namespace tvl {
namespace {

// Seven bits go in each byte, so the top bit stays clear and no byte can pass for an MPEG sync.
// The tag size 65526 becomes 0, 3, 127, 118.
void putSyncsafe(std::string& out, std::uint32_t v) {
  out += char((v >> 21) & 0x7F);
  out += char((v >> 14) & 0x7F);
  out += char((v >> 7) & 0x7F);
  out += char(v & 0x7F);
}

void putBe32(std::string& out, std::uint32_t v) {
  out += char(v >> 24);
  out += char(v >> 16);
  out += char(v >> 8);
  out += char(v);
}

std::string frame(const char* id, const std::string& body) {
  std::string f(id, 4);
  putSyncsafe(f, std::uint32_t(body.size()));
  f += std::string(2, '\0');
  return f + body;
}

// Text frames in UTF-8 (encoding byte 3).
std::string textFrame(const char* id, const std::string& text) { return frame(id, std::string(1, '\3') + text); }

std::string isoTime(std::int64_t secs) {
  std::time_t t = std::time_t(secs);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
  return buf;
}

std::string chapterFrame(std::size_t i, const RecChapter& c, std::int64_t endMs) {
  std::string b = "ch" + std::to_string(i);
  b += '\0';
  putBe32(b, std::uint32_t(std::max<std::int64_t>(0, c.AtMs)));
  // The last chapter of a show whose length is still 0 ends at its own start, not before it.
  putBe32(b, std::uint32_t(std::max(c.AtMs, endMs)));
  putBe32(b, 0xFFFFFFFFu);  // no byte offsets: players go by time
  putBe32(b, 0xFFFFFFFFu);
  b += textFrame("TIT2", c.Name);
  return frame("CHAP", b);
}

std::string tocFrame(std::size_t n) {
  std::string b = "toc";
  b += '\0';
  b += char(0x03);  // top level, ordered
  b += char(n);
  for (std::size_t i = 0; i < n; ++i) {
    b += "ch" + std::to_string(i);
    b += '\0';
  }
  return frame("CTOC", b);
}

}  // namespace

std::string recId3Tag(const RecTagInfo& info) {
  std::string frames;
  frames += textFrame("TIT2", info.title.substr(0, 1000));
  frames += textFrame("TPE1", info.station);
  frames += textFrame("TALB", info.station);
  frames += textFrame("TDRC", isoTime(info.start));
  frames += textFrame("TCON", "Podcast");
  if (!info.desc.empty()) frames += frame("COMM", std::string("\3und\0", 5) + info.desc.substr(0, 4000));
  if (info.lenMs > 0) frames += textFrame("TLEN", std::to_string(info.lenMs));
  std::size_t room = kRecTagBytes - 10;
  // The table of contents holds its count in one byte, hence 255.
  std::size_t n = std::min<std::size_t>(info.chapters.size(), 255);
  std::string chapters;
  while (n > 0) {
    chapters.clear();
    for (std::size_t i = 0; i < n; ++i) {
      // Asks the whole list, not the first n, so the last chapter kept ends where the first one
      // dropped begins.
      std::int64_t end = i + 1 < info.chapters.size() ? info.chapters[i + 1].AtMs : info.lenMs;
      chapters += chapterFrame(i, info.chapters[i], end);
    }
    chapters += tocFrame(n);
    if (frames.size() + chapters.size() <= room) break;
    // Drops a quarter and builds again: 255, 191, 143 and so on. From 1 it goes to 0, which ends
    // the loop.
    n = n * 3 / 4;
  }
  if (n == 0) chapters.clear();
  frames += chapters;
  if (frames.size() > room) frames.resize(room);  // only a huge title could do it
  std::string tag = "ID3";
  tag += char(4);
  tag += char(0);
  tag += char(0);
  putSyncsafe(tag, std::uint32_t(room));
  tag += frames;
  tag.resize(kRecTagBytes, '\0');
  return tag;
}

std::size_t id3TagSize(const std::string& d) {
  if (d.size() < 10 || d.compare(0, 3, "ID3") != 0) return 0;
  std::size_t n = 0;
  for (int i = 6; i < 10; ++i) n = (n << 7) | (static_cast<unsigned char>(d[i]) & 0x7F);
  // The size field leaves out the ten header bytes, and the footer that flag 0x10 announces is ten
  // more.
  return 10 + n + ((static_cast<unsigned char>(d[5]) & 0x10) ? 10 : 0);
}

}  // namespace tvl
