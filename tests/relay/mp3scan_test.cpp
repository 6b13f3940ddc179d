// MP3 frame scanner: header decoding, byte-level corner cases, real files
// made by lame and checked against ffprobe and mpg123, and a randomized
// robustness run over exact-size heap buffers (so ASan sees any over-read).
#include "relay/mp3scan.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <numeric>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/files.h"

namespace tvl {
namespace {

namespace fs = std::filesystem;
using tvltest::readFile;

// ---------------------------------------------------------------------------
// Byte helpers

std::string hdr(int b0, int b1, int b2, int b3) {
  // The casts are needed because values above 0x7F do not fit a signed char, and a braced list
  // refuses such narrowing. Zero bytes are kept, since the list sets the length.
  return {static_cast<char>(b0), static_cast<char>(b1), static_cast<char>(b2), static_cast<char>(b3)};
}

// A frame: the header followed by zero bytes up to size.
std::string frame(const std::string& head, std::size_t size) {
  // The size must be at least that of the header, because resize would otherwise cut the header
  // itself.
  std::string f = head;
  f.resize(size, '\0');
  return f;
}

// A count of zero gives an empty string.
std::string repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// Overwrites in place on a copy, so the length stays the same while the text fits: put(F44, 36,
// "Xing") changes bytes 36 to 39 of 417. Text running past the end would lengthen the result.
std::string put(std::string s, std::size_t at, std::string_view text) {
  s.replace(at, text.size(), text);
  return s;
}

// The data copied into a heap block of exactly its size: reading one byte
// past the end is a heap-buffer-overflow under ASan.
class ExactBuffer {
 public:
  // Unlike a std::string, the block has no terminating zero that could hide a read one byte too
  // far. An empty input gives a valid block of length zero.
  explicit ExactBuffer(std::string_view s) : n_(s.size()), p_(new char[s.size()]) {
    std::copy(s.begin(), s.end(), p_.get());
  }
  std::string_view view() const { return {p_.get(), n_}; }

 private:
  std::size_t n_;
  std::unique_ptr<char[]> p_;
};

// The temporary buffer lives until the end of the full expression, so the view is valid during the
// scan. The returned frames hold offsets and numbers, so they may outlive it.
std::vector<mp3Frame> scanExact(std::string_view data) { return mp3Frames(ExactBuffer(data).view()); }
mp3HeadInfo headExact(std::string_view data) { return mp3Head(ExactBuffer(data).view()); }

// Derives the duration from the sample rate: rates from 32000 up are MPEG-1 with 1152 samples a
// frame, lower ones have 576. Both 1152 / 44100 and 576 / 22050 give about 26 ms.
mp3Frame want(std::size_t off, std::size_t size, int sr, int ch) {
  return {off, size, sr, ch, (sr >= 32000 ? 1152.0 : 576.0) / sr};
}

// Durations are not printed, so two lists that look alike in a failure message may still differ
// there.
std::string describe(const std::vector<mp3Frame>& fs) {
  std::ostringstream o;
  for (const auto& f : fs) o << "{" << f.off << "," << f.size << "," << f.sr << "," << f.ch << "} ";
  return o.str();
}

// Headers used by the fixtures, with the frame length each one announces.
const std::string H44 = hdr(0xFF, 0xFB, 0x90, 0x44);     // MPEG-1 128k 44.1k joint stereo: 417
// An MPEG-1 frame takes 144 * bit rate / sample rate bytes, rounded down: 144 * 128000 / 44100 is
// 417.96, so 417. The padding bit, 0x02 in the third byte, adds one.
const std::string H44pad = hdr(0xFF, 0xFB, 0x92, 0x44);  // same, padded: 418
// Clearing the lowest bit of the second byte announces a CRC, which lies inside the frame and does
// not change its length.
const std::string H44crc = hdr(0xFF, 0xFA, 0x90, 0x44);  // same, CRC-protected: 417
const std::string H48 = hdr(0xFF, 0xFB, 0x94, 0x44);     // MPEG-1 128k 48k: 384
// MPEG-2 and 2.5 frames hold half the samples, so the factor is 72: 72 * 64000 / 22050 is 208.98,
// rounded down to 208.
const std::string H22 = hdr(0xFF, 0xF3, 0x80, 0xC4);     // MPEG-2 64k 22.05k mono: 208
const std::string H8 = hdr(0xFF, 0xE3, 0x48, 0xC4);      // MPEG-2.5 32k 8k mono: 288
const std::string H12 = hdr(0xFF, 0xE3, 0x14, 0xC4);     // MPEG-2.5 8k 12k mono: 48
const std::string H24 = hdr(0xFF, 0xF3, 0x14, 0xC4);     // MPEG-2 8k 24k mono: 24, the smallest
// The zero payloads contain no sync bytes, so in these fixtures a header exists only where a test
// puts one.
const std::string F44 = frame(H44, 417);
const std::string F44pad = frame(H44pad, 418);
const std::string F48 = frame(H48, 384);
const std::string F22 = frame(H22, 208);
const std::string F8 = frame(H8, 288);

// ---------------------------------------------------------------------------
// Header decoding

struct HeadCase {
  // In rows with ok false the numbers are fillers and are not compared. The version is the
  // header's raw two-bit value: 3 for MPEG-1, 2 for MPEG-2 and 0 for MPEG-2.5.
  const char* name;
  std::string bytes;
  bool ok;
  int size, sr, ch, ver;
  double dur;
};

TEST(Mp3Head, DecodesLayer3HeadersAndRejectsEverythingElse) {
  // The sizes pin both the rounding and the padding: 72 * 8000 / 11025 is 52.2 and gives 52, while
  // 72 * 160000 / 24000 is 480 and gives 481 with the padding bit. Each rejected row spoils one
  // field of a good header or cuts it short.
  const HeadCase cases[] = {
      {"mpeg1 128k 44.1k", H44, true, 417, 44100, 2, 3, 1152.0 / 44100},
      {"mpeg1 padded", H44pad, true, 418, 44100, 2, 3, 1152.0 / 44100},
      {"protection bit ignored", H44crc, true, 417, 44100, 2, 3, 1152.0 / 44100},
      {"single channel", hdr(0xFF, 0xFB, 0x90, 0xC4), true, 417, 44100, 1, 3, 1152.0 / 44100},
      {"dual channel counts 2", hdr(0xFF, 0xFB, 0x90, 0x84), true, 417, 44100, 2, 3, 1152.0 / 44100},
      {"mpeg1 32k at 48k", hdr(0xFF, 0xFB, 0x14, 0x00), true, 96, 48000, 2, 3, 1152.0 / 48000},
      {"mpeg1 320k at 32k", hdr(0xFF, 0xFB, 0xE8, 0x00), true, 1440, 32000, 2, 3, 1152.0 / 32000},
      {"mpeg2 64k 22.05k", H22, true, 208, 22050, 1, 2, 576.0 / 22050},
      {"mpeg2 160k 24k padded", hdr(0xFF, 0xF3, 0xE6, 0x00), true, 481, 24000, 2, 2, 576.0 / 24000},
      {"mpeg2 8k 16k", hdr(0xFF, 0xF3, 0x18, 0x00), true, 36, 16000, 2, 2, 576.0 / 16000},
      {"mpeg2 8k 24k", H24, true, 24, 24000, 1, 2, 576.0 / 24000},
      {"mpeg2.5 32k 8k", H8, true, 288, 8000, 1, 0, 576.0 / 8000},
      {"mpeg2.5 size rounds down", hdr(0xFF, 0xE3, 0x10, 0x00), true, 52, 11025, 2, 0, 576.0 / 11025},
      {"free format", hdr(0xFF, 0xFB, 0x00, 0x44), false, 0, 0, 0, 0, 0},
      {"bit-rate index 15", hdr(0xFF, 0xFB, 0xF0, 0x44), false, 0, 0, 0, 0, 0},
      {"sample-rate index 3", hdr(0xFF, 0xFB, 0x9C, 0x44), false, 0, 0, 0, 0, 0},
      {"reserved version", hdr(0xFF, 0xEB, 0x90, 0x44), false, 0, 0, 0, 0, 0},
      {"layer I", hdr(0xFF, 0xFF, 0x90, 0x44), false, 0, 0, 0, 0, 0},
      {"layer II", hdr(0xFF, 0xFD, 0x90, 0x44), false, 0, 0, 0, 0, 0},
      {"reserved layer", hdr(0xFF, 0xF9, 0x90, 0x44), false, 0, 0, 0, 0, 0},
      {"first byte not 0xFF", hdr(0xFE, 0xFB, 0x90, 0x44), false, 0, 0, 0, 0, 0},
      {"sync bits incomplete", hdr(0xFF, 0xDB, 0x90, 0x44), false, 0, 0, 0, 0, 0},
      {"three bytes", H44.substr(0, 3), false, 0, 0, 0, 0, 0},
      {"empty", "", false, 0, 0, 0, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const mp3HeadInfo h = headExact(c.bytes);
    ASSERT_EQ(h.ok, c.ok);
    if (!c.ok) continue;
    EXPECT_EQ(h.size, c.size);
    EXPECT_EQ(h.sr, c.sr);
    EXPECT_EQ(h.ch, c.ch);
    EXPECT_EQ(h.ver, c.ver);
    EXPECT_DOUBLE_EQ(h.dur, c.dur);
    // Only the first four bytes count.
    const mp3HeadInfo longer = headExact(c.bytes + hdr(0xFF, 0xFB, 0x00, 0x00) + "garbage");
    // The bytes behind the header include a free-format header that would be refused by itself.
    // Looking at what follows a frame is the work of mp3Frames, not of mp3Head.
    EXPECT_TRUE(longer.ok);
    EXPECT_EQ(longer.size, c.size);
  }
}

// ---------------------------------------------------------------------------
// Frame list on byte fixtures

std::string id3v2(int flags, std::string sizeBytes, std::string body) {
  // The explicit length 5 keeps the zero byte of the version, which a plain C string would drop.
  // Flags and four size bytes complete the 10-byte tag header. The size is passed raw, so a test
  // can declare one that does not match the body.
  return std::string("ID3\x04\x00", 5) + static_cast<char>(flags) + sizeBytes + body;
}

struct ScanCase {
  const char* name;
  std::string data;
  std::vector<mp3Frame> frames;
};

// Several rows concern information frames: "Xing" or "Info" must lie wholly in the first 48 bytes
// of a frame and inside that frame, and only leading frames are left out. So text at 44 to 47
// counts, while text at 45 to 48 does not.
TEST(Mp3Frames, FixturesCornerCases) {
  // A 257-byte ID3v2 body full of small MPEG-2.5 frames that would be taken
  // for audio if the tag were not skipped, then audio from offset 267.
  const std::string size257("\x00\x00\x02\x01", 4);
  // Five frames of 48 bytes make 240, filled up with zeros to 257. The syncsafe size has 7 bits a
  // byte, so 02 01 means 2 * 128 + 1 = 257, and the 10-byte header brings the audio to 267.
  std::string decoyBody = repeat(frame(H12, 48), 5);
  decoyBody.resize(257, '\0');
  const std::string audioAt267 = repeat(F44, 4);
  const std::string tag128 = put(std::string(128, ' '), 0, "TAGTitle");

  // Leading junk with stray sync words whose frames end in the middle of the
  // real first frame's payload.
  std::string junk(100, 'j');
  // This frame would end at 10 + 417 = 427, within the real first frame, which spans 100 to 516.
  // No header stands there, so the candidate is refused.
  junk = put(junk, 10, H44);
  junk = put(junk, 50, hdr(0xFF, 0xFB, 0x00, 0x00));
  junk = put(junk, 70, H44pad);
  // With the two "j" bytes that follow, this forms a complete valid header: 80k at 32 kHz, padded,
  // 361 bytes. Its frame would end at 457, again inside the real one's payload.
  junk = put(junk, 96, "\xFF\xFB");

  // The rows fix when a frame counts. A matching header right behind it confirms it, and so does
  // an end of data less than 4 bytes away. Once a frame has been accepted, a later one is also
  // kept with up to 128 unknown bytes left, the length of an ID3v1 tag; with 129 it is dropped. A
  // successor of another sample rate or version does not confirm, so at 44.1k to 48k the frame at
  // 834 is lost.
  const ScanCase cases[] = {
      {"empty", "", {}},
      {"three bytes", H44.substr(0, 3), {}},
      {"header whose frame does not fit", H44 + std::string(100, '\0'), {}},
      {"one frame filling the data", F44, {want(0, 417, 44100, 2)}},
      {"one frame and 3 spare bytes", F44 + "abc", {want(0, 417, 44100, 2)}},
      {"one frame and 4 spare bytes that are no header", F44 + "abcd", {}},
      {"one unconfirmed frame before a tag", F44 + tag128, {}},
      {"one 24-byte frame filling the data", frame(H24, 24), {want(0, 24, 24000, 1)}},
      {"Info in the frame after a 24-byte first frame",
       frame(H24, 24) + put(frame(H24, 24), 4, "Info"),
       {want(0, 24, 24000, 1), want(24, 24, 24000, 1)}},
      {"padded and unpadded frames",
       F44 + F44pad + F44 + F44,
       {want(0, 417, 44100, 2), want(417, 418, 44100, 2), want(835, 417, 44100, 2), want(1252, 417, 44100, 2)}},
      {"CRC-protected frames", repeat(frame(H44crc, 417), 2), {want(0, 417, 44100, 2), want(417, 417, 44100, 2)}},
      {"mpeg2 mono", repeat(F22, 3), {want(0, 208, 22050, 1), want(208, 208, 22050, 1), want(416, 208, 22050, 1)}},
      {"mpeg2.5 mono", repeat(F8, 2), {want(0, 288, 8000, 1), want(288, 288, 8000, 1)}},
      {"ID3v2 tag skipped with frames inside it",
       id3v2(0x00, size257, decoyBody) + audioAt267,
       {want(267, 417, 44100, 2), want(684, 417, 44100, 2), want(1101, 417, 44100, 2), want(1518, 417, 44100, 2)}},
      {"ID3v2 syncsafe size ignores top bits",
       id3v2(0x00, "\x80\x80\x82\x81", decoyBody) + audioAt267,
       {want(267, 417, 44100, 2), want(684, 417, 44100, 2), want(1101, 417, 44100, 2), want(1518, 417, 44100, 2)}},
      {"ID3v2 footer flag skips 10 more bytes (scan from 277)",
       id3v2(0x10, size257, decoyBody) + audioAt267,
       {want(684, 417, 44100, 2), want(1101, 417, 44100, 2), want(1518, 417, 44100, 2)}},
      {"ID3v2 tag claiming more than the data", id3v2(0x00, "\x7F\x7F\x7F\x7F", "") + repeat(F44, 3), {}},
      {"Xing frame left out",
       put(F44, 36, "Xing") + repeat(F44, 3),
       {want(417, 417, 44100, 2), want(834, 417, 44100, 2), want(1251, 417, 44100, 2)}},
      {"Info frame left out (mpeg2 mono)",
       put(F22, 13, "Info") + repeat(F22, 2),
       {want(208, 208, 22050, 1), want(416, 208, 22050, 1)}},
      {"two leading information frames left out",
       put(F44, 36, "Xing") + put(F44, 21, "Info") + repeat(F44, 2),
       {want(834, 417, 44100, 2), want(1251, 417, 44100, 2)}},
      {"Xing ending at byte 48 marks an information frame",
       put(F44, 44, "Xing") + repeat(F44, 2),
       {want(417, 417, 44100, 2), want(834, 417, 44100, 2)}},
      {"Xing crossing byte 48 is audio",
       put(F44, 45, "Xing") + repeat(F44, 2),
       {want(0, 417, 44100, 2), want(417, 417, 44100, 2), want(834, 417, 44100, 2)}},
      {"Xing after the first audio frame is audio",
       F44 + put(F44, 36, "Xing") + F44,
       {want(0, 417, 44100, 2), want(417, 417, 44100, 2), want(834, 417, 44100, 2)}},
      {"stray sync words in leading junk",
       junk + repeat(F44, 3),
       {want(100, 417, 44100, 2), want(517, 417, 44100, 2), want(934, 417, 44100, 2)}},
      {"frame with a bad successor mid-file dropped",
       repeat(F44, 3) + std::string(200, '\0') + repeat(F44, 3),
       {want(0, 417, 44100, 2), want(417, 417, 44100, 2), want(1451, 417, 44100, 2), want(1868, 417, 44100, 2),
        want(2285, 417, 44100, 2)}},
      {"last frame before an ID3v1 tag kept",
       repeat(F44, 3) + tag128,
       {want(0, 417, 44100, 2), want(417, 417, 44100, 2), want(834, 417, 44100, 2)}},
      {"last frame before 129 unknown bytes dropped",
       repeat(F44, 3) + std::string(129, 'z'),
       {want(0, 417, 44100, 2), want(417, 417, 44100, 2)}},
      {"sample-rate change mid-file drops the frame before it",
       repeat(F44, 3) + repeat(F48, 3),
       {want(0, 417, 44100, 2), want(417, 417, 44100, 2), want(1251, 384, 48000, 2), want(1635, 384, 48000, 2),
        want(2019, 384, 48000, 2)}},
      {"sample-rate change in the last 128 bytes keeps it",
       repeat(F44, 3) + H48 + std::string(100, '\0'),
       {want(0, 417, 44100, 2), want(417, 417, 44100, 2), want(834, 417, 44100, 2)}},
      {"version change mid-file",
       repeat(F44, 2) + repeat(F22, 2),
       {want(0, 417, 44100, 2), want(834, 208, 22050, 1), want(1042, 208, 22050, 1)}},
      {"free-format stream", repeat(frame(hdr(0xFF, 0xFB, 0x00, 0x44), 417), 4), {}},
      {"layer I stream", repeat(frame(hdr(0xFF, 0xFF, 0x90, 0x44), 417), 4), {}},
      {"layer II stream", repeat(frame(hdr(0xFF, 0xFD, 0x90, 0x44), 417), 4), {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto got = scanExact(c.data);
    EXPECT_EQ(got, c.frames) << "got " << describe(got) << "\nwant " << describe(c.frames);
  }
}

// ---------------------------------------------------------------------------
// Real files made by lame

std::string quote(const std::string& s) {
  // Inside single quotes the shell takes everything literally except the quote itself, which is
  // written by closing, adding an escaped quote and opening again: a'b becomes 'a'\''b'.
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// The name goes into the shell command unquoted, so it must be a plain word. The answer is the
// exit status of "command -v".
bool haveTool(const std::string& name) {
  return std::system(("command -v " + name + " >/dev/null 2>&1").c_str()) == 0;
}

bool run(const std::string& cmd) { return std::system((cmd + " >/dev/null 2>&1").c_str()) == 0; }

// Collects standard output with its zero bytes, as decoded PCM needs. The exit status is not
// looked at: a tool that fails gives empty or partial output, which the callers' comparisons must
// notice.
std::string capture(const std::string& cmd) {
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return out;
  char buf[65536];
  std::size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  return out;
}

class TempDir {
 public:
  TempDir() {
    const char* base = std::getenv("TMPDIR");
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/mp3scan-XXXXXX";
    // mkdtemp writes the final name over the X's, so it needs the string's own writable buffer. On
    // failure the path stays empty, and users of the class have to test for that.
    if (mkdtemp(tmpl.data())) path_ = tmpl;
  }
  ~TempDir() {
    // The overload with an error code keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    if (!path_.empty()) fs::remove_all(path_, ec);
  }
  // A copy would remove the folder while the other object still used it.
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

bool haveEncoderTools() { return haveTool("lame") && (haveTool("sox") || haveTool("ffmpeg")); }

// A 2-second 440 Hz tone as 16-bit WAV.
bool makeTone(const fs::path& wav, int rate, int channels) {
  // Either tool will do, and sox is tried first. For ffmpeg, -nostdin keeps it from reading the
  // test's input and -y overwrites without asking.
  if (haveTool("sox"))
    return run("sox -n -r " + std::to_string(rate) + " -c " + std::to_string(channels) + " -b 16 " +
               quote(wav.string()) + " synth 2 sine 440");
  return run("ffmpeg -nostdin -y -f lavfi -i sine=frequency=440:sample_rate=" + std::to_string(rate) +
             ":duration=2 -ac " + std::to_string(channels) + " " + quote(wav.string()));
}

// Encodes a tone with lame; empty when a tool fails.
std::string makeMp3(const fs::path& dir, const std::string& name, int rate, int channels,
                    const std::string& lameArgs) {
  // Both files are named after the case, so names must differ within one folder. The lame
  // arguments are left unquoted because they hold several options.
  const fs::path wav = dir / (name + ".wav"), mp3 = dir / (name + ".mp3");
  if (!makeTone(wav, rate, channels)) return {};
  if (!run("lame --quiet " + lameArgs + " " + quote(wav.string()) + " " + quote(mp3.string()))) return {};
  return readFile(mp3);
}

// ffprobe's packet list (offset, size), the demuxer's own view of the frames.
std::vector<std::pair<std::size_t, std::size_t>> ffprobeFrames(const fs::path& mp3) {
  const std::string out = capture("ffprobe -v error -show_entries packet=pos,size -of flat " + quote(mp3.string()));
  std::vector<std::pair<std::size_t, std::size_t>> pk;
  std::istringstream in(out);
  for (std::string l; std::getline(in, l);) {  // packets.packet.N.pos="X" / .size="X"
    std::size_t i = 0, v = 0;
    char key[8] = {};
    // Only lines that give all three values count; a packet without a numeric position, for
    // example, does not match. The width 7 leaves room for the terminator in key.
    if (std::sscanf(l.c_str(), "packets.packet.%zu.%7[a-z]=\"%zu\"", &i, key, &v) != 3) continue;
    // Position and size of a packet arrive on separate lines, so the entry is made by whichever
    // comes first and completed by the other.
    if (pk.size() <= i) pk.resize(i + 1);
    if (std::string_view(key) == "pos") pk[i].first = v;
    if (std::string_view(key) == "size") pk[i].second = v;
  }
  return pk;
}

// Samples per channel that mpg123 decodes, with no gapless trimming.
std::optional<std::size_t> mpg123Samples(const fs::path& mp3, int channels) {
  if (!haveTool("mpg123")) return std::nullopt;
  const std::string pcm = capture("mpg123 -q --no-gapless -s " + quote(mp3.string()) + " 2>/dev/null");
  // Each sample takes 2 bytes per channel, so 2304 bytes of stereo are 576 samples. No value at
  // all means that mpg123 is absent and the comparison is left out.
  return pcm.size() / (2 * static_cast<std::size_t>(channels));
}

// The cast to an unsigned byte matters: a signed 0xFF would extend to all ones and overwrite the
// higher bytes. The bytes 00 00 01 02 give 258. Four bytes must be present from the given offset.
std::uint32_t be32(std::string_view d, std::size_t at) {
  std::uint32_t v = 0;
  for (std::size_t i = 0; i < 4; ++i) v = (v << 8) | static_cast<std::uint8_t>(d[at + i]);
  return v;
}

// Unstated makes the test accept the file with or without such a frame.
enum class InfoFrame { Yes, No, Unstated };

struct RealCase {
  const char* name;
  int rate, channels;  // the tone
  const char* lameArgs;
  int sr, ch, ver;  // expected on every frame
  InfoFrame info;
  bool id3v2, id3v1;
};

// The name also becomes the file name. In the options, -t leaves out the information frame, -p
// adds CRCs and -V selects a variable bit rate, so frame sizes vary within that file.
const RealCase kRealCases[] = {
    {"mpeg1_stereo_cbr", 44100, 2, "-b 128", 44100, 2, 3, InfoFrame::Yes, false, false},
    {"mpeg1_no_info_frame", 44100, 2, "-t -b 128", 44100, 2, 3, InfoFrame::No, false, false},
    {"mpeg1_vbr_id3v2", 44100, 2, "-V 4 --id3v2-only --tt Tone --ta Tavrilo", 44100, 2, 3, InfoFrame::Yes, true,
     false},
    {"mpeg1_id3v1", 44100, 2, "-b 128 --id3v1-only --tt Tone", 44100, 2, 3, InfoFrame::Yes, false, true},
    {"mpeg1_48k_crc_320", 48000, 2, "-p -b 320", 48000, 2, 3, InfoFrame::Yes, false, false},
    {"mpeg2_mono_both_tags", 22050, 1, "-m m -b 64 --add-id3v2 --tt Tone", 22050, 1, 2, InfoFrame::Yes, true, true},
    {"mpeg2_mono_no_info_crc", 22050, 1, "-m m -t -p -b 64", 22050, 1, 2, InfoFrame::No, false, false},
    {"mpeg25_mono", 8000, 1, "-m m -b 16", 8000, 1, 0, InfoFrame::Unstated, false, false},
};

TEST(Mp3Frames, RealFilesMatchFfprobeAndMpg123) {
  if (!haveEncoderTools() || !haveTool("ffprobe")) GTEST_SKIP() << "lame, sox/ffmpeg or ffprobe missing";
  TempDir dir;
  ASSERT_FALSE(dir.path().empty());
  for (const auto& c : kRealCases) {
    SCOPED_TRACE(c.name);
    const std::string data = makeMp3(dir.path(), c.name, c.rate, c.channels, c.lameArgs);
    ASSERT_FALSE(data.empty());
    const fs::path mp3 = dir.path() / (std::string(c.name) + ".mp3");
    // Checks that lame really wrote the tags the row expects; otherwise the case would pass
    // without testing how they are skipped. The size test on the next line keeps the subtraction
    // from wrapping.
    ASSERT_EQ(data.compare(0, 3, "ID3") == 0, c.id3v2);
    ASSERT_EQ(data.size() > 128 && data.compare(data.size() - 128, 3, "TAG") == 0, c.id3v1);

    const auto frames = scanExact(data);
    ASSERT_FALSE(frames.empty());

    // Same frames as ffprobe's demuxer, which also leaves out the info frame.
    const auto probe = ffprobeFrames(mp3);
    // Has to stop the test on a mismatch, because the loop below indexes both lists with the same
    // number.
    ASSERT_EQ(frames.size(), probe.size());
    for (std::size_t i = 0; i < frames.size(); ++i) {
      ASSERT_EQ(frames[i].off, probe[i].first) << "frame " << i;
      ASSERT_EQ(frames[i].size, probe[i].second) << "frame " << i;
    }

    double total = 0;
    for (const auto& f : frames) {
      ASSERT_EQ(f.sr, c.sr);
      ASSERT_EQ(f.ch, c.ch);
      // A frame entry carries no version, so the header is decoded again at the frame's offset.
      ASSERT_EQ(mp3Head(std::string_view(data).substr(f.off)).ver, c.ver);
      total += f.dur;
    }
    // The audio runs up to the end, or up to the ID3v1 tag.
    EXPECT_EQ(frames.back().off + frames.back().size, data.size() - (c.id3v1 ? 128 : 0));

    // Total playing time equals what mpg123 decodes.
    if (const auto samples = mpg123Samples(mp3, c.ch)) {
      // Duration times rate gives back the sample count. The tolerance covers only floating-point
      // rounding; a single frame too many or too few would be off by at least 576.
      EXPECT_NEAR(total * c.sr, double(*samples), 0.5);
    }

    // The encoder's own tag, when written, counts the same audio frames.
    const std::string_view before = std::string_view(data).substr(0, frames.front().off + 48);
    // The searched part reaches 48 bytes into the first accepted frame, so an information frame
    // wrongly taken for audio is found too. lame writes "Info" for constant and "Xing" for
    // variable bit rate.
    std::size_t tag = before.find("Info");
    if (tag == std::string_view::npos) tag = before.find("Xing");
    if (c.info == InfoFrame::Yes) {
      ASSERT_NE(tag, std::string_view::npos);
      ASSERT_LT(tag, frames.front().off);
      // Four flag bytes follow the tag's name; their lowest bit says that the next four bytes hold
      // the frame count. The information frame is not part of it.
      ASSERT_TRUE(be32(data, tag + 4) & 1) << "frame count present";
      EXPECT_EQ(be32(data, tag + 8), frames.size());
    } else if (c.info == InfoFrame::No) {
      EXPECT_EQ(tag, std::string_view::npos);
    }
  }
}

// ---------------------------------------------------------------------------
// Robustness: random and mutated input, exact-size buffers

// Everything a scan result promises, whatever the input.
void checkInvariants(std::string_view data, const std::vector<mp3Frame>& frames) {
  // Holds the end of the previous frame. Frames must come in order and must not overlap, but gaps
  // between them are allowed.
  std::size_t floor = 0;
  for (const auto& f : frames) {
    ASSERT_GE(f.off, floor);
    ASSERT_GT(f.size, 4u);
    ASSERT_LE(f.off + f.size, data.size());
    // The bounds check just above comes first because substr throws for an offset past the end.
    // Decoding again must give the same values, the duration even to the last bit.
    const mp3HeadInfo h = mp3Head(data.substr(f.off));
    ASSERT_TRUE(h.ok);
    ASSERT_EQ(static_cast<std::size_t>(h.size), f.size);
    ASSERT_EQ(h.sr, f.sr);
    ASSERT_EQ(h.ch, f.ch);
    ASSERT_EQ(h.dur, f.dur);
    floor = f.off + f.size;
  }
}

TEST(Mp3Frames, RandomAndMutatedInputStayInBounds) {
  // A fixed seed repeats the same inputs on each run with the same base stream, so a failing
  // iteration number can be reproduced.
  std::mt19937_64 rng(0x7A3B1C5D);
  // Gives 0 to n - 1, and 0 for n = 0, which would otherwise divide by zero.
  auto below = [&](std::size_t n) { return n == 0 ? 0 : static_cast<std::size_t>(rng() % n); };
  auto randomBytes = [&](std::size_t n) {
    std::string s(n, '\0');
    for (auto& c : s) c = static_cast<char>(rng());
    return s;
  };

  // A real stream to mutate when the tools are here; a synthetic one else.
  std::string base;
  if (haveEncoderTools()) {
    TempDir dir;
    if (!dir.path().empty())
      base = makeMp3(dir.path(), "base", 22050, 1, "-m m -V 5 --add-id3v2 --tt Tone");
  }
  if (base.empty()) base = put(F44, 36, "Xing") + F44 + F44pad + repeat(F44, 5) + std::string(128, 'T');
  const std::vector<mp3Frame> baseFrames = mp3Frames(base);
  ASSERT_FALSE(baseFrames.empty());

  const std::string syncs[] = {H44, H44pad, H48, H22, H8, H12, H24,
                               hdr(0xFF, 0xFB, 0x00, 0x44), "ID3", "Xing", "Info"};
  // Scans the input in an exact-size block, then decodes its prefixes of 0 to 5 bytes, each in a
  // block of its own, to cover headers cut short.
  auto check = [&](const std::string& s) {
    const ExactBuffer buf(s);
    const auto frames = mp3Frames(buf.view());
    checkInvariants(buf.view(), frames);
    for (std::size_t k = 0; k <= std::min<std::size_t>(s.size(), 5); ++k) mp3Head(ExactBuffer(s.substr(0, k)).view());
    return frames;
  };

  // A failed ASSERT in checkInvariants leaves only that function, so the loop itself has to ask
  // whether to stop. The five kinds of input take turns, 800 times each.
  for (int i = 0; i < 4000 && !HasFatalFailure(); ++i) {
    SCOPED_TRACE("iteration " + std::to_string(i));
    std::string s;
    switch (i % 5) {
      case 0:  // plain noise
        s = randomBytes(below(1500));
        break;
      case 1: {  // noise dense with sync words, tags and 0xFF
        s = randomBytes(below(3000));
        for (std::size_t k = below(40); k > 0 && !s.empty(); --k) {
          const std::string& w = syncs[below(std::size(syncs))];
          const std::size_t at = below(s.size());
          // Both the replaced length and the word are cut at the end of the data, so the size
          // stays the same and a header may end up incomplete there.
          s.replace(at, std::min(w.size(), s.size() - at), w.substr(0, s.size() - at));
        }
        for (std::size_t k = below(60); k > 0 && !s.empty(); --k) s[below(s.size())] = '\xFF';
        break;
      }
      case 2: {  // the real stream with bytes flipped, cut out or repeated
        s = base;
        // One to eight edits. Erasing can empty the string, and the condition then ends the loop
        // before an index into nothing.
        for (std::size_t k = 1 + below(8); k > 0 && !s.empty(); --k) {
          const std::size_t at = below(s.size());
          switch (below(4)) {
            case 0: s[at] = static_cast<char>(s[at] ^ (1 << below(8))); break;
            case 1: s.erase(at, below(600)); break;
            // substr makes a copy first, so inserting a part of the string into itself is well
            // defined. Lengths past the end are shortened by std::string.
            case 2: s.insert(at, s.substr(below(s.size()), below(600))); break;
            default: s[at] = static_cast<char>(rng()); break;
          }
        }
        break;
      }
      case 3: {  // a random ID3v2 header in front of noise or the real stream
        // The seven random bytes are the version, the flags and the size, so the tag may claim
        // less or more than what follows.
        s = std::string("ID3") + randomBytes(7) + (below(2) ? base : randomBytes(below(800)));
        break;
      }
      default: {  // the real stream cut at a random length: a prefix of its frames
        // The added 1 lets the full length occur as well as 0.
        const std::size_t len = below(base.size() + 1);
        s = base.substr(0, len);
        const auto frames = check(s);
        std::size_t kept = 0;
        while (kept < baseFrames.size() && baseFrames[kept].off + baseFrames[kept].size <= len) ++kept;
        // A frame that ends at or before the cut must still be found. In the synthetic stream a
        // cut at 900 keeps the one at 417, which ends at 834. More frames than that are not ruled
        // out.
        ASSERT_GE(frames.size(), kept);
        for (std::size_t k = 0; k < kept; ++k) ASSERT_EQ(frames[k], baseFrames[k]) << "frame " << k;
        // Goes on with the outer loop, since this input has already been through check.
        continue;
      }
    }
    check(s);
  }

  // Worst case for the scanner: megabytes where every fourth byte starts a
  // header that is never confirmed. Linear work, so well within the bound.
  // Only the frame ending 3 bytes before the end is taken (no room for a
  // successor to test).
  const std::string flood = repeat(H44, 2 << 20);  // 8 MiB
  // A steady clock is not moved by changes of the system time. The measured span includes the
  // checks on the result.
  const auto start = std::chrono::steady_clock::now();
  // Headers start at multiples of 4, but 417 is 4 * 104 + 1, so each announced end falls one byte
  // into a header and finds no sync there. The candidate 420 bytes before the end leaves 3 bytes,
  // and those after it do not fit.
  EXPECT_EQ(check(flood), std::vector<mp3Frame>{want(flood.size() - 420, 417, 44100, 2)});
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}

}  // namespace
}  // namespace tvl
