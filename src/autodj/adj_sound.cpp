#include "autodj/adj_sound.h"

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

struct Mpg123Closer {
  void operator()(mpg123_handle* h) const {
    mpg123_close(h);
    mpg123_delete(h);
  }
};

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


// The file as a reader over memory: mpg123 then sees its true end, and
// decodes the last frames too (fed piecewise, it keeps them back).
struct MemoryFile {
  std::string_view data;
  std::size_t at = 0;
};

mpg123_ssize_t readMemory(void* h, void* buf, size_t n) {
  auto* f = static_cast<MemoryFile*>(h);
  std::size_t k = std::min(n, f->data.size() - f->at);
  std::memcpy(buf, f->data.data() + f->at, k);
  f->at += k;
  return mpg123_ssize_t(k);
}

off_t seekMemory(void* h, off_t off, int whence) {
  auto* f = static_cast<MemoryFile*>(h);
  off_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? off_t(f->at) : off_t(f->data.size());
  off_t to = base + off;
  if (to < 0 || to > off_t(f->data.size())) return -1;
  f->at = std::size_t(to);
  return to;
}

}  // namespace

std::optional<AdjSound> adjMeasureSound(std::string_view mp3) {
  static const bool ready = mpg123_init() == MPG123_OK;  // needed by old versions only; harmless
  (void)ready;
  int err = 0;
  std::unique_ptr<mpg123_handle, Mpg123Closer> h(mpg123_new(nullptr, &err));
  if (!h) return std::nullopt;
  mpg123_param(h.get(), MPG123_ADD_FLAGS, MPG123_QUIET | MPG123_FORCE_FLOAT, 0);
  MemoryFile file{mp3};
  if (mpg123_replace_reader_handle(h.get(), readMemory, seekMemory, nullptr) != MPG123_OK ||
      mpg123_open_handle(h.get(), &file) != MPG123_OK)
    return std::nullopt;
  LevelWindows levels;
  long rate = 0;
  int channels = 0, enc = 0;
  std::vector<unsigned char> out(1 << 16);
  std::size_t decoded = 0;
  for (;;) {
    std::size_t got = 0;
    int r = mpg123_read(h.get(), out.data(), out.size(), &got);
    if (r == MPG123_NEW_FORMAT) {
      mpg123_getformat(h.get(), &rate, &channels, &enc);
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
