// The library's file form and the names of its track files.
#pragma once
#include <string>

#include "autodj/adj_state.h"

namespace tvl {

// "autodj.json": "on", "tracks", "cur" in this order, two-space indents,
// each track "id", "f", "n", "d", then "s", "e" once its sound is measured
// and "t", "a" once its tags are read (older files lack them and load).
std::string adjEncode(const AdjState& a);
// Fills On, Tracks and CurID from the file's text. False (and nothing
// changed) when the text is not a JSON object.
bool adjDecode(const std::string& text, AdjState& a);

// The track file's name: the id with "-" as "x" and "_" as "y", plus ".mp3".
std::string adjFileName(const std::string& id);
// A stored file name is used only when it names a file inside "music".
bool adjSafeFileName(const std::string& f);

std::string adjMusicDir(const std::string& dataDir);
std::string adjStatePath(const std::string& dataDir);

}  // namespace tvl
