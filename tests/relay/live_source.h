// What the relay tests that broadcast a real MP3 file need: the tools that
// make it, the file's bytes, and the pieces the console would upload.
#pragma once
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "relay/mp3scan.h"
#include "support/files.h"

namespace tvltest {

inline bool haveTool(const std::string& name) {
  return std::system(("command -v " + name + " >/dev/null 2>&1").c_str()) == 0;
}

// Quarter-second pieces cut at frame boundaries, as the console's encoder
// hands them over; together they are the whole file.
inline std::vector<std::string> quarterSeconds(const std::string& mp3) {
  std::vector<std::string> pieces;
  std::size_t start = 0;
  double dur = 0;
  for (const auto& f : tvl::mp3Frames(mp3)) {
    if (dur >= 0.25) {
      pieces.push_back(mp3.substr(start, f.off - start));
      start = f.off;
      dur = 0;
    }
    dur += f.dur;
  }
  pieces.push_back(mp3.substr(start));
  return pieces;
}

}  // namespace tvltest
