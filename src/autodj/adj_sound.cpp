#include "autodj/adj_sound.h"

#include "autodj/mp3_decoder.h"

#include <mpg123.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>

namespace tvl {
namespace {

// Frames kept around the sound: the first audible frame may take part of
// its data from up to two frames before it.
constexpr std::size_t kMarginFrames = 2;

// Sums squares over fixed windows of decoded time, whatever the rate.
class LevelWindows {
 public:
  void add(const float* x, std::size_t n, long rate, int channels) {
    if (rate <= 0 || channels <= 0) return;
    std::size_t perWindow = std::size_t(std::lround(kAdjSoundWindow * double(rate))) * std::size_t(channels);
    for (std::size_t i = 0; i < n; ++i) {
      sum_ += double(x[i]) * double(x[i]);
      if (++count_ >= perWindow) close();
    }
  }
  void finish() {
    if (count_ > 0) close();
  }
  AdjSound sound() const {
    if (firstLoud_ < 0) return {};
    return {double(firstLoud_) * kAdjSoundWindow, double(lastLoud_ + 1) * kAdjSoundWindow};
  }

 private:
  void close() {
    static const double quiet = std::pow(10.0, kAdjQuietDb / 10.0);  // as a mean square
    if (sum_ / double(count_) >= quiet) {
      if (firstLoud_ < 0) firstLoud_ = window_;
      lastLoud_ = window_;
    }
    ++window_;
    sum_ = 0;
    count_ = 0;
  }
  double sum_ = 0;
  std::size_t count_ = 0;
  long window_ = 0, firstLoud_ = -1, lastLoud_ = -1;
};


}  // namespace

std::optional<AdjSound> adjMeasureSound(std::string_view mp3) {
  Mp3Decoder d(mp3);
  mpg123_handle* h = d.handle();
  if (!h) return std::nullopt;
  mpg123_param(h, MPG123_ADD_FLAGS, MPG123_QUIET | MPG123_FORCE_FLOAT, 0);
  if (!d.open()) return std::nullopt;
  LevelWindows levels;
  long rate = 0;
  int channels = 0, enc = 0;
  std::vector<unsigned char> out(1 << 16);
  std::size_t decoded = 0;
  for (;;) {
    std::size_t got = 0;
    int r = mpg123_read(h, out.data(), out.size(), &got);
    if (r == MPG123_NEW_FORMAT) {
      mpg123_getformat(h, &rate, &channels, &enc);
      if (enc != MPG123_ENC_FLOAT_32) return std::nullopt;
    } else if (r != MPG123_OK && r != MPG123_DONE) {
      break;  // keep what was decoded up to a damaged end
    }
    if (got > 0 && rate > 0) {
      levels.add(reinterpret_cast<const float*>(out.data()), got / sizeof(float), rate, channels);
      decoded += got;
    }
    if (r == MPG123_DONE) break;
  }
  if (decoded == 0) return std::nullopt;
  levels.finish();
  return levels.sound();
}

std::optional<AdjSound> adjSoundStored(std::optional<AdjSound> m) {
  if (!m) return m;
  return AdjSound{std::floor(m->start * 100) / 100, std::ceil(m->end * 100) / 100};
}

AdjFrameRange adjSoundFrames(const std::vector<mp3Frame>& frames, std::optional<AdjSound> sound) {
  AdjFrameRange all{0, frames.size()};
  if (!sound || sound->end <= sound->start) return all;
  // The frame holding time t: the first whose end lies beyond t.
  auto frameAt = [&](double t) {
    double at = 0;
    for (std::size_t i = 0; i < frames.size(); ++i) {
      at += frames[i].dur;
      if (at > t) return i;
    }
    return frames.size();
  };
  std::size_t first = frameAt(sound->start);
  std::size_t last = frameAt(sound->end);
  AdjFrameRange r;
  r.first = first > kMarginFrames ? first - kMarginFrames : 0;
  r.end = std::min(frames.size(), last + kMarginFrames + 1);
  if (r.first >= r.end) return all;
  return r;
}

}  // namespace tvl
