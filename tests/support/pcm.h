// What a listener hears: MP3 bytes decoded by ffmpeg into mono samples,
// read as levels over short windows and as the strength of given tones.
#pragma once
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/files.h"
#include "support/test_station.h"

namespace tvltest {

inline constexpr int kPcmRate = 16000;

// Mono samples in [-1, 1] at kPcmRate.
inline std::vector<float> decodeMp3(const std::string& mp3) {
  std::string dir = makeTempDir();
  {
    std::ofstream out(dir + "/in.mp3", std::ios::binary);
    out << mp3;
  }
  std::string cmd = "ffmpeg -v quiet -y -i " + dir + "/in.mp3 -ac 1 -ar " + std::to_string(kPcmRate) +
                    " -f s16le " + dir + "/out.raw";
  int rc = std::system(cmd.c_str());
  std::string raw = readFile(dir + "/out.raw");
  std::system(("rm -rf " + dir).c_str());
  if (rc != 0) throw std::runtime_error("ffmpeg could not decode the stream");
  std::vector<float> out(raw.size() / 2);
  for (std::size_t i = 0; i < out.size(); ++i) {
    auto lo = static_cast<unsigned char>(raw[2 * i]), hi = static_cast<unsigned char>(raw[2 * i + 1]);
    out[i] = float(std::int16_t(lo | (hi << 8))) / 32768.0f;
  }
  return out;
}

// RMS level in dBFS of each window of `seconds`.
inline std::vector<double> windowLevels(const std::vector<float>& x, double seconds = 0.05) {
  std::size_t n = std::size_t(seconds * kPcmRate);
  std::vector<double> out;
  for (std::size_t i = 0; i + n <= x.size(); i += n) {
    double sum = 0;
    for (std::size_t j = i; j < i + n; ++j) sum += double(x[j]) * x[j];
    out.push_back(10 * std::log10(sum / double(n) + 1e-20));
  }
  return out;
}

// The longest run of windows below `db`, in seconds, between the first and
// the last window at or above it (the stream's own start and end are left
// out: a listener joins and leaves somewhere).
inline double longestQuiet(const std::vector<double>& levels, double db = -50, double seconds = 0.05) {
  std::size_t first = 0, last = levels.size();
  while (first < levels.size() && levels[first] < db) ++first;
  while (last > first && levels[last - 1] < db) --last;
  std::size_t run = 0, best = 0;
  for (std::size_t i = first; i < last; ++i) {
    run = levels[i] < db ? run + 1 : 0;
    if (run > best) best = run;
  }
  return double(best) * seconds;
}

// Seconds of audio in which the tone of `hz` dominates (Goertzel over
// 50 ms windows, strongest of the given tones and well above the rest).
inline double secondsOfTone(const std::vector<float>& x, double hz, const std::vector<double>& tones) {
  std::size_t n = kPcmRate / 20;
  auto power = [&](std::size_t at, double f) {
    double w = 2 * std::cos(2 * M_PI * f / kPcmRate), s1 = 0, s2 = 0;
    for (std::size_t j = at; j < at + n; ++j) {
      double s0 = x[j] + w * s1 - s2;
      s2 = s1;
      s1 = s0;
    }
    return s1 * s1 + s2 * s2 - w * s1 * s2;
  };
  double secs = 0;
  for (std::size_t i = 0; i + n <= x.size(); i += n) {
    double mine = power(i, hz), other = 0;
    for (double t : tones)
      if (t != hz) other = std::max(other, power(i, t));
    if (mine > 1e-3 * double(n) * double(n) && mine > 10 * other) secs += 0.05;
  }
  return secs;
}

// A tone with silence before and after it, encoded by lame at 128 kbit/s.
inline std::string paddedTrack(double lead, double tone, double trail, int hz, int rate = 44100) {
  std::string dir = makeTempDir();
  std::string wav = dir + "/t.wav", mp3 = dir + "/t.mp3";
  std::string cmd = "sox -n -r " + std::to_string(rate) + " -c 2 " + wav + " synth " + std::to_string(tone) +
                    " sine " + std::to_string(hz) + " vol 0.5 pad " + std::to_string(lead) + " " +
                    std::to_string(trail) + " && lame --quiet -b 128 " + wav + " " + mp3;
  if (std::system(cmd.c_str()) != 0) throw std::runtime_error("could not make a padded track");
  std::string out = readFile(mp3);
  std::system(("rm -rf " + dir).c_str());
  return out;
}

}  // namespace tvltest
