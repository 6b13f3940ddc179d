// What the recording tests share: a tone made into MP3 by sox and lame, the
// station's answers about its recordings, and ffprobe's reading of a file.
#pragma once
#include <cstdio>
#include <cstdlib>
#include <string>

#include <nlohmann/json.hpp>

#include "relay/live_source.h"
#include "relay/relay_fixture.h"
#include "support/eventually.h"
#include "support/files.h"

namespace tvltest {

inline bool haveRecordingTools() {
  return haveTool("sox") && haveTool("lame") && haveTool("ffprobe");
}

// seconds of a tone at 44.1 kHz stereo, 128 kbit/s, as the console sends music.
inline std::string toneMp3(const std::string& dir, int seconds) {
  std::string wav = dir + "/tone.wav", mp3 = dir + "/tone.mp3";
  std::string synth = "sox -n -r 44100 -c 2 -b 16 " + wav + " synth " + std::to_string(seconds) +
                      " sine 330:660 vol 0.4 >/dev/null 2>&1";
  if (std::system(synth.c_str()) != 0) return "";
  if (std::system(("lame --silent -b 128 " + wav + " " + mp3).c_str()) != 0) return "";
  return readFile(mp3);
}

inline std::string runText(const std::string& cmd) {
  std::string out;
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  ::pclose(p);
  return out;
}

// ffprobe's duration of a file in seconds; -1 when it cannot read it.
inline double probeSeconds(const std::string& path) {
  std::string out = runText("ffprobe -v error -show_entries format=duration -of csv=p=0 '" + path + "' 2>/dev/null");
  try {
    return std::stod(out);
  } catch (...) {
    return -1;
  }
}

// The whole of ffprobe's view of a file (format with its tags, chapters).
inline nlohmann::json probeJson(const std::string& path) {
  return nlohmann::json::parse(
      runText("ffprobe -v error -show_format -show_chapters -of json '" + path + "' 2>/dev/null"), nullptr, false);
}

// True when ffmpeg decodes the whole file without an error.
inline bool decodesCleanly(const std::string& path) {
  return std::system(("ffmpeg -v error -xerror -i '" + path + "' -f null - >/dev/null 2>&1").c_str()) == 0;
}

// The recordings list of a station ("recs").
inline nlohmann::json recsOf(TestStation& st, const std::string& token) { return st.api("recs", {}, token).json(); }

// Waits until the station lists n recordings and none is open any more.
inline bool recordingsSettle(TestStation& st, const std::string& token, std::size_t n) {
  return eventually(
      [&] {
        nlohmann::json r = recsOf(st, token);
        if (!r["recs"].is_array() || r["recs"].size() != n || r["closing"] != 0) return false;
        for (const auto& e : r["recs"])
          if (e["open"] == true) return false;
        return true;
      },
      std::chrono::milliseconds(10000));
}

// The fixture goes on air as it starts, which records a show: off the air
// again, with that recording deleted, so a test starts from the earlier ones.
inline void offAirWithNoRecordings(OnAir& a, std::size_t earlier = 0) {
  a.goLive(false);
  if (!recordingsSettle(a.st, a.token, earlier + 1)) throw std::runtime_error("the fixture's show was not recorded");
  a.st.call("recdel", {{"id", recsOf(a.st, a.token)["recs"][0]["id"]}}, a.token);
}

}  // namespace tvltest
