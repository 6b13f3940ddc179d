// Title and artist from an MP3 file's tags: ID3v2 (versions 2.2, 2.3 and
// 2.4; frames TIT2/TPE1, TT2/TP1) at the start, else the ID3v1 tag in the
// last 128 bytes. Text comes out as UTF-8 whatever the tag's encoding
// (ISO-8859-1, UTF-16 with a byte-order mark, UTF-16BE, UTF-8).
#pragma once
#include <string>
#include <string_view>

namespace tvl {

struct Id3Tags {
  std::string title;
  std::string artist;
};

// Never reads outside data; a damaged tag gives what could be read of it.
Id3Tags readId3(std::string_view data);

}  // namespace tvl
