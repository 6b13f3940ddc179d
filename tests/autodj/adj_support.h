// Helpers for the AutoDJ tests: real MP3 tracks made by sox and lame,
// synthetic frame runs, uploads, and listeners put straight into the
// register with an event queue of their own.
#pragma once
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "autodj/autodj.h"
#include "core/server.h"
#include "relay/mp3scan.h"
#include "support/test_station.h"
#include "audience/listener.h"
#include "support/files.h"

namespace tvltest {

inline void writeFile(const std::string& path, const std::string& data) {
  std::ofstream out(path, std::ios::binary);
  out << data;
}

// A sine tone encoded by lame: the bytes of a real MP3 file. Made once per
// process for each kind.
inline std::string lameTrack(double seconds, int rate, int channels, int kbps, int tone = 440) {
  static std::map<std::string, std::string> cache;
  static std::string dir = makeTempDir();
  std::string key = std::to_string(seconds) + "-" + std::to_string(rate) + "-" + std::to_string(channels) + "-" +
                    std::to_string(kbps) + "-" + std::to_string(tone);
  if (auto it = cache.find(key); it != cache.end()) return it->second;
  std::string wav = dir + "/" + key + ".wav", mp3 = dir + "/" + key + ".mp3";
  std::string cmd = "sox -n -r " + std::to_string(rate) + " -c " + std::to_string(channels) + " " + wav +
                    " synth " + std::to_string(seconds) + " sine " + std::to_string(tone) + " && lame --quiet -b " +
                    std::to_string(kbps) + " " + wav + " " + mp3;
  if (std::system(cmd.c_str()) != 0) throw std::runtime_error("could not make " + mp3);
  return cache[key] = readFile(mp3);
}

// n frames of one header (4 bytes), each padded with zeros to its size.
inline std::string synthFrames(int n, unsigned char b1 = 0xFB, unsigned char b2 = 0x90, unsigned char b3 = 0x00) {
  std::string head{char(0xFF), char(b1), char(b2), char(b3)};
  std::string frame = head + std::string(std::size_t(tvl::mp3Head(head).size) - 4, '\0');
  std::string out;
  for (int i = 0; i < n; ++i) out += frame;
  return out;
}

// The same audio with `n` zero bytes after it: another file's content, so
// the library stores it as a track of its own (it keeps one copy of a file).
inline std::string variant(const std::string& bytes, std::size_t n) { return bytes + std::string(n, '\0'); }

inline Reply upload(TestStation& st, const std::string& token, const std::string& bytes, const std::string* name) {
  HeaderMap h;
  if (!token.empty()) h["X-TVL-Token"] = token;
  if (name) h["X-TVL-Name"] = *name;
  return request(st.port(), "POST", "/api/adjadd", bytes, h);
}

inline std::string uploadNamed(TestStation& st, const std::string& token, const std::string& bytes,
                               const std::string& name) {
  Reply r = upload(st, token, bytes, &name);
  if (r.status != 200) throw std::runtime_error("upload failed: " + r.body);
  return r.json()["tracks"].back()["id"];
}

// A listener in the register, approved, with an event queue, as "join"
// and the event channel would leave it.
struct AdjListener {
  std::string id, key;
  std::shared_ptr<tvl::ByteQueue> events;
  std::string target() const { return "/canli.mp3?id=" + id + "&key=" + key; }
};

inline AdjListener addListener(TestStation& st) {
  static int n = 0;
  char idBuf[16], keyBuf[32];
  std::snprintf(idBuf, sizeof idBuf, "A%07d", ++n);
  std::snprintf(keyBuf, sizeof keyBuf, "q%023d", n);
  AdjListener a{idBuf, keyBuf, std::make_shared<tvl::ByteQueue>(512)};
  st.registerListener(a.id, a.key, "approved", a.events);
  return a;
}

// The events waiting in the queue, oldest first.
inline std::vector<nlohmann::json> drainEvents(tvl::ByteQueue& q) {
  std::vector<nlohmann::json> out;
  while (auto b = q.tryTake()) out.push_back(nlohmann::json::parse(**b));
  return out;
}

// The kinds ("t") of the events waiting in the queue, oldest first.
inline std::vector<std::string> drainKinds(tvl::ByteQueue& q) {
  std::vector<std::string> out;
  while (auto b = q.tryTake()) out.push_back(nlohmann::json::parse(**b).value("t", ""));
  return out;
}

inline bool waitFor(const std::function<bool()>& cond, std::chrono::milliseconds limit) {
  auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    if (cond()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return cond();
}

// The playout's own view: the track on the air and its next frame.
inline std::string adjNowID(tvl::Server& s) {
  std::lock_guard lk(s.autodj.state().mu);
  return s.autodj.state().nowID;
}
inline std::size_t adjPos(tvl::Server& s) {
  std::lock_guard lk(s.autodj.state().mu);
  return s.autodj.state().pos;
}

// The bytes of frames [from, to) of a file, as playout sends them.
inline std::string frameBytes(const std::string& data, const std::vector<tvl::mp3Frame>& fs, std::size_t from,
                              std::size_t to) {
  std::string out;
  for (std::size_t i = from; i < to && i < fs.size(); ++i) out.append(data, fs[i].off, fs[i].size);
  return out;
}

}  // namespace tvltest
