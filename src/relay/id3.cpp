/*
 * Finds the title and artist in the bytes of an audio file and returns them as UTF-8. readV2 walks
 * the frames of the tag at the front and hands text frames to textFrame, which decodes them by
 * their encoding byte; readV1 then fills what is still empty from the fixed block at the end. The
 * parsing works on views into the caller's data, or into a local copy where unsynchronisation had
 * to be undone, so those copies must outlive the views.
 */
#include "relay/id3.h"

#include <cstdint>
#include <vector>

namespace tvl {
namespace {

// The cast keeps bytes from 0x80 up from turning negative where char is signed. The index is not
// checked; callers make sure it is in range.
std::uint8_t at(std::string_view d, std::size_t i) { return static_cast<std::uint8_t>(d[i]); }

std::uint32_t syncsafe(std::string_view d, std::size_t i) {
  // Seven bits count in each byte: 00 00 02 01 is 2 * 128 + 1 = 257.
  return (std::uint32_t(at(d, i) & 0x7F) << 21) | (std::uint32_t(at(d, i + 1) & 0x7F) << 14) |
         (std::uint32_t(at(d, i + 2) & 0x7F) << 7) | std::uint32_t(at(d, i + 3) & 0x7F);
}

std::uint32_t bigEndian(std::string_view d, std::size_t i, int n) {
  std::uint32_t v = 0;
  // The number of bytes varies because version 2.2 has three-byte lengths: 00 01 02 is 258.
  for (int k = 0; k < n; ++k) v = (v << 8) | at(d, i + std::size_t(k));
  return v;
}

// Undoes unsynchronisation: every 0xFF 0x00 was 0xFF.
std::string resync(std::string_view d) {
  std::string out;
  out.reserve(d.size());
  for (std::size_t i = 0; i < d.size(); ++i) {
    out += d[i];
    // Skips just one zero: FF 00 00 becomes FF 00. A 0xFF at the very end stays as it is.
    if (at(d, i) == 0xFF && i + 1 < d.size() && at(d, i + 1) == 0) ++i;
  }
  return out;
}

void putUtf8(std::string& out, std::uint32_t cp) {
  // The ranges decide the number of bytes: U+00E9 takes two, C3 A9, and U+20AC three, E2 82 AC.
  if (cp < 0x80) {
    out += char(cp);
  } else if (cp < 0x800) {
    out += char(0xC0 | (cp >> 6));
    out += char(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += char(0xE0 | (cp >> 12));
    out += char(0x80 | ((cp >> 6) & 0x3F));
    out += char(0x80 | (cp & 0x3F));
  } else {
    out += char(0xF0 | (cp >> 18));
    out += char(0x80 | ((cp >> 12) & 0x3F));
    out += char(0x80 | ((cp >> 6) & 0x3F));
    out += char(0x80 | (cp & 0x3F));
  }
}

std::string latin1(std::string_view d) {
  std::string out;
  // Latin-1 bytes equal their code points. Without the cast a signed 0xE9 would become a huge
  // number.
  for (char c : d) putUtf8(out, static_cast<unsigned char>(c));
  return out;
}

// Values of a text frame are separated by a terminator (ID3v2.4 allows
// several: "A\0B" is two artists); they are shown joined.
void addValue(std::vector<std::string>& values, std::string v) {
  // Empty values are dropped, so a terminator at the end of the text leaves no trailing comma.
  if (!v.empty()) values.push_back(std::move(v));
}

std::string joined(const std::vector<std::string>& values) {
  std::string out;
  for (const std::string& v : values) out += (out.empty() ? "" : ", ") + v;
  return out;
}

std::string utf16(std::string_view d, bool bigEndianDefault) {
  std::vector<std::string> values;
  std::string cur;
  bool be = bigEndianDefault;
  std::uint32_t high = 0;  // a pending high surrogate
  // Takes two bytes at a time; an odd byte at the end is ignored.
  for (std::size_t i = 0; i + 1 < d.size(); i += 2) {
    std::uint32_t u = be ? (std::uint32_t(at(d, i)) << 8 | at(d, i + 1)) : (std::uint32_t(at(d, i + 1)) << 8 | at(d, i));
    // A mark counts only at the start of a value; later on the same code is kept as text.
    if (u == 0xFEFF && cur.empty()) continue;  // a byte-order mark in the right order
    if (u == 0xFFFE && cur.empty()) {           // ... or the other way round
      be = !be;
      continue;
    }
    if (u == 0) {
      addValue(values, std::move(cur));
      cur.clear();
      be = bigEndianDefault;  // each value may carry its own mark
      continue;
    }
    if (u >= 0xD800 && u < 0xDC00) {
      high = u;
      continue;
    }
    if (u >= 0xDC00 && u < 0xE000) {
      // Each half brings ten bits: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = U+1F600. A low half
      // without a high one becomes U+FFFD.
      if (high) putUtf8(cur, 0x10000 + ((high - 0xD800) << 10) + (u - 0xDC00));
      else putUtf8(cur, 0xFFFD);
      high = 0;
      continue;
    }
    // A high half followed by an ordinary character has lost its partner and shows as U+FFFD.
    if (high) putUtf8(cur, 0xFFFD);
    high = 0;
    putUtf8(cur, u);
  }
  addValue(values, std::move(cur));
  return joined(values);
}

std::string eightBit(std::string_view d, bool isLatin1) {
  std::vector<std::string> values;
  std::size_t start = 0;
  // Runs one step past the end so that a last value without a terminator is taken too.
  for (std::size_t i = 0; i <= d.size(); ++i) {
    if (i == d.size() || d[i] == '\0') {
      std::string_view v = d.substr(start, i - start);
      addValue(values, isLatin1 ? latin1(v) : std::string(v));
      start = i + 1;
    }
  }
  return joined(values);
}

// A text frame's body: its encoding byte, then the text.
std::string textFrame(std::string_view body) {
  if (body.empty()) return "";
  std::string_view text = body.substr(1);
  switch (at(body, 0)) {
    case 0: return eightBit(text, true);
    case 1: return utf16(text, false);  // a missing mark: little-endian, as most taggers write
    case 2: return utf16(text, true);
    case 3: return eightBit(text, false);
    // An unknown encoding gives no text, which leaves the field open for another frame or the old
    // tag.
    default: return "";
  }
}

std::string trimmed(std::string s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\0')) s.pop_back();
  std::size_t i = 0;
  while (i < s.size() && s[i] == ' ') ++i;
  return s.substr(i);
}

void readV2(std::string_view d, Id3Tags& out) {
  if (d.size() < 10 || d.substr(0, 3) != "ID3") return;
  int ver = at(d, 3);
  if (ver < 2 || ver > 4) return;
  std::uint8_t flags = at(d, 5);
  std::size_t size = syncsafe(d, 6);
  // The stated size leaves out the ten header bytes. It is cut to what is there, so the front part
  // of a file is enough.
  std::string_view body = d.substr(10, std::min(size, d.size() - 10));
  std::string whole;
  // Up to version 2.3 unsynchronisation covers the whole tag; in 2.4 it is
  // marked frame by frame.
  if ((flags & 0x80) && ver < 4) {
    whole = resync(body);
    // body now points into whole, which is declared outside the block so that it lasts through the
    // loop.
    body = whole;
  }
  std::size_t pos = 0;
  if ((flags & 0x40) && ver >= 3 && body.size() >= 4) {  // an extended header
    // Version 2.3 leaves the four size bytes out of its count and 2.4 includes them: a stated 6 in
    // 2.3 means skipping 10.
    std::size_t ext = ver == 3 ? bigEndian(body, 0, 4) + 4 : syncsafe(body, 0);
    pos = ext;
  }
  const std::size_t headLen = ver == 2 ? 6 : 10;
  while (pos + headLen <= body.size()) {
    std::string_view id = body.substr(pos, ver == 2 ? 3 : 4);
    if (id[0] == '\0') break;  // padding
    // Version 2.2 has three-byte lengths and no flags, 2.3 plain four-byte ones, 2.4 syncsafe
    // ones.
    std::size_t len = ver == 2 ? bigEndian(body, pos + 3, 3) : ver == 3 ? bigEndian(body, pos + 4, 4)
                                                                       : syncsafe(body, pos + 4);
    std::uint8_t format = ver == 2 ? 0 : at(body, pos + 9);
    pos += headLen;
    // A frame that claims more than is left ends the walk; what was found before it is kept.
    if (len > body.size() - pos) break;
    std::string_view frame = body.substr(pos, len);
    // Moved on before the frame is looked at, so each continue below lands on the next frame.
    pos += len;
    bool title = id == "TIT2" || id == "TT2", artist = id == "TPE1" || id == "TP1";
    if (!title && !artist) continue;
    // Compressed or encrypted frames are not read.
    if (ver == 3 && (format & 0xC0)) continue;
    if (ver == 4 && (format & 0x0C)) continue;
    // What the format flags add comes before the text, in the flags' order.
    std::string own;
    if (ver == 3 && (format & 0x20) && !frame.empty()) frame = frame.substr(1);  // group byte
    if (ver == 4) {
      if ((format & 0x40) && !frame.empty()) frame = frame.substr(1);  // group byte
      if (format & 0x01) frame = frame.size() >= 4 ? frame.substr(4) : std::string_view();  // data length
      if (format & 0x02) {
        // own is declared outside this block because frame goes on pointing into it when the text
        // is decoded.
        own = resync(frame);
        frame = own;
      }
    }
    std::string text = trimmed(textFrame(frame));
    // The first frame with text wins; an empty one does not block a later one.
    if (title && out.title.empty()) out.title = text;
    if (artist && out.artist.empty()) out.artist = text;
  }
}

void readV1(std::string_view d, Id3Tags& out) {
  if (d.size() < 128) return;
  // The old tag is the last 128 bytes, with the title at 3 and the artist at 33, 30 bytes each.
  std::string_view tag = d.substr(d.size() - 128);
  if (tag.substr(0, 3) != "TAG") return;
  auto field = [&](std::size_t off) {
    std::string_view f = tag.substr(off, 30);
    auto nul = f.find('\0');
    // What follows the first zero byte is padding or leftovers; fields padded with spaces are
    // trimmed instead.
    if (nul != std::string_view::npos) f = f.substr(0, nul);
    return trimmed(latin1(f));
  };
  if (out.title.empty()) out.title = field(3);
  if (out.artist.empty()) out.artist = field(33);
}

}  // namespace

Id3Tags readId3(std::string_view data) {
  Id3Tags t;
  readV2(data, t);
  // The old tag cuts text at 30 bytes, so it only fills gaps: a title from the front can go with
  // an artist from the end.
  if (t.title.empty() || t.artist.empty()) readV1(data, t);
  return t;
}

}  // namespace tvl
