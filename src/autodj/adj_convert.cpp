/*
 * Re-encodes an MP3 by pulling 16-bit stereo PCM out of mpg123 a buffer at a time and pushing it
 * through LAME into a growing string. Both sides are set to the station's rate and channel count
 * before the first read, so samples pass between them unchanged. The original's tags are copied as
 * raw bytes around the new audio. A failed setup or encoder call yields nothing, while a decoding
 * error midway keeps the audio gained so far.
 */
#include "autodj/adj_convert.h"

#include "autodj/mp3_decoder.h"

#include <lame/lame.h>
#include <mpg123.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>

namespace tvl {
namespace convert {
namespace {

struct LameCloser {
  void operator()(lame_global_flags* g) const { lame_close(g); }
};

// The ID3v2 tag at the start (header, body and footer), or nothing.
std::string_view leadingTag(std::string_view d) {
  if (d.size() < 10 || d.compare(0, 3, "ID3") != 0) return {};
  std::size_t n = 0;
  // The size is four bytes of seven bits each: 00 00 02 01 gives 2 * 128 + 1 = 257, and the
  // 10-byte header makes it 267.
  for (int i = 6; i < 10; ++i) n = n << 7 | (static_cast<unsigned char>(d[i]) & 0x7F);
  n += 10;
  if (static_cast<unsigned char>(d[5]) & 0x10) n += 10;
  return d.substr(0, std::min(n, d.size()));
}

// An ID3v1 tag has a fixed size, the last 128 bytes of the file.
std::string_view trailingTag(std::string_view d) {
  if (d.size() < 128 || d.compare(d.size() - 128, 3, "TAG") != 0) return {};
  return d.substr(d.size() - 128);
}

int targetKbps(const std::vector<mp3Frame>& frames) {
  double bytes = 0, secs = 0;
  for (const mp3Frame& f : frames) {
    bytes += double(f.size);
    secs += f.dur;
  }
  // The average over all frames decides, so variable bit rates work too; the margin above 128000
  // keeps a file averaging 130 kbit/s at 128, while one at 160 gets 192.
  return secs > 0 && bytes * 8 / secs > 136000 ? 192 : 128;
}

}  // namespace
}  // namespace convert

// True for an empty list as well, so callers must check for frames first.
bool adjInStationFormat(const std::vector<mp3Frame>& frames) {
  return std::all_of(frames.begin(), frames.end(),
                     [](const mp3Frame& f) { return f.sr == kStationRate && f.ch == kStationChannels; });
}

std::optional<std::string> adjConvertToStation(std::string_view mp3, const std::vector<mp3Frame>& frames) {
  using namespace convert;
  Mp3Decoder d(mp3);
  mpg123_handle* hd = d.handle();
  if (!hd) return std::nullopt;
  // mpg123 resamples to the forced rate and doubles a mono channel.
  mpg123_param(hd, MPG123_ADD_FLAGS, MPG123_QUIET | MPG123_FORCE_STEREO, 0);
  mpg123_param(hd, MPG123_FORCE_RATE, kStationRate, 0);
  // Clears every output format mpg123 would accept, leaving the one set next as its only choice.
  mpg123_format_none(hd);
  mpg123_format(hd, kStationRate, MPG123_STEREO, MPG123_ENC_SIGNED_16);
  if (!d.open()) return std::nullopt;

  std::unique_ptr<lame_global_flags, LameCloser> g(lame_init());
  if (!g) return std::nullopt;
  lame_set_in_samplerate(g.get(), kStationRate);
  lame_set_out_samplerate(g.get(), kStationRate);
  lame_set_num_channels(g.get(), kStationChannels);
  lame_set_mode(g.get(), JOINT_STEREO);
  lame_set_brate(g.get(), targetKbps(frames));
  lame_set_VBR(g.get(), vbr_off);
  lame_set_bWriteVbrTag(g.get(), 0);  // playout counts frames itself
  lame_set_quality(g.get(), 3);
  if (lame_init_params(g.get()) < 0) return std::nullopt;

  std::string out(leadingTag(mp3));
  std::vector<unsigned char> pcm(1 << 16), enc(1 << 17);
  std::size_t decoded = 0;
  auto encode = [&](const short* s, int perChannel) {
    // LAME's worst case for one call: a full pcm buffer holds 65536 / 4 = 16384 samples per
    // channel and needs 27680 bytes.
    std::size_t need = std::size_t(1.25 * perChannel + 7200);
    if (enc.size() < need) enc.resize(need);
    int n = lame_encode_buffer_interleaved(g.get(), const_cast<short*>(s), perChannel, enc.data(), int(enc.size()));
    if (n > 0) out.append(reinterpret_cast<const char*>(enc.data()), std::size_t(n));
    return n >= 0;
  };
  for (;;) {
    std::size_t got = 0;
    int r = mpg123_read(hd, pcm.data(), pcm.size(), &got);
    if (r == MPG123_NEW_FORMAT) {
      long rate = 0;
      int channels = 0, e = 0;
      mpg123_getformat(hd, &rate, &channels, &e);
      if (rate != kStationRate || channels != kStationChannels || e != MPG123_ENC_SIGNED_16) return std::nullopt;
    } else if (r != MPG123_OK && r != MPG123_DONE) {
      break;  // keep what was decoded up to a damaged end
    }
    if (got >= 4) {
      // Four bytes make one sample for both channels.
      if (!encode(reinterpret_cast<const short*>(pcm.data()), int(got / 4))) return std::nullopt;
      decoded += got;
    }
    if (r == MPG123_DONE) break;
  }
  if (decoded == 0) return std::nullopt;
  if (enc.size() < 7200) enc.resize(7200);
  // LAME holds back samples until a frame is full; without the flush the end of the track would be
  // lost.
  int n = lame_encode_flush(g.get(), enc.data(), int(enc.size()));
  if (n > 0) out.append(reinterpret_cast<const char*>(enc.data()), std::size_t(n));
  out.append(trailingTag(mp3));
  return out;
}

}  // namespace tvl
