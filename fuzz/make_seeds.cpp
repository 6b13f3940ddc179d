// Writes a few small, made-up inputs for each fuzz target into SEEDS/<name>/:
// MP3 frames (headers over silence-sized zero bodies, with an ID3v2 tag, an
// Info frame and an ID3v1 tag), camera frame records, PNG data URLs and
// action bodies. Usage: make_seeds SEEDS
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base64_text.h"

namespace {

std::string outDir;

void put(const std::string& target, const std::string& name, const std::string& bytes) {
  std::filesystem::create_directories(outDir + "/" + target);
  std::ofstream(outDir + "/" + target + "/" + name, std::ios::binary) << bytes;
}

// A Layer III frame: a 4-byte header and a zero body to the size it states.
std::string mp3Frame(unsigned char b1, unsigned char b2, unsigned char b3, int size) {
  std::string f = {char(0xFF), char(b1), char(b2), char(b3)};
  f.resize(std::size_t(size), '\0');
  return f;
}

std::string be32(std::uint32_t v) {
  return {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
}

std::uint32_t crc32(const std::string& d) {
  std::uint32_t c = 0xFFFFFFFFu;
  for (unsigned char b : d) {
    c ^= b;
    for (int k = 0; k < 8; ++k) c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
  }
  return c ^ 0xFFFFFFFFu;
}

std::string chunk(const std::string& type, const std::string& body) {
  return be32(std::uint32_t(body.size())) + type + body + be32(crc32(type + body));
}

// The signature, a header chunk of the given size and an empty image end.
std::string png(std::uint32_t w, std::uint32_t h) {
  std::string ihdr = be32(w) + be32(h) + std::string{8, 6, 0, 0, 0};
  return std::string("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", ihdr) + chunk("IEND", "");
}

// An ID3v2 tag of the given version holding frames (id, flags, body).
std::string syncsafe(std::uint32_t v) { return {char((v >> 21) & 127), char((v >> 14) & 127), char((v >> 7) & 127), char(v & 127)}; }
std::string id3Frame(int ver, const std::string& id, const std::string& body, char flags2 = 0) {
  if (ver == 2) return id + std::string{char(body.size() >> 16), char(body.size() >> 8), char(body.size())} + body;
  return id + (ver == 4 ? syncsafe(std::uint32_t(body.size())) : be32(std::uint32_t(body.size()))) +
         std::string{0, flags2} + body;
}
std::string id3Tag(int ver, const std::string& frames, char flags = 0) {
  return std::string("ID3") + char(ver) + '\0' + flags + syncsafe(std::uint32_t(frames.size())) + frames;
}

std::string camRecord(char kind, std::size_t n) {
  return std::string(1, kind) + std::string("\x41\xD9\x00\x00\x00\x00\x00\x00", 8) + be32(std::uint32_t(n)) +
         std::string(n, '\x65');
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  outDir = argv[1];

  // MPEG-1 128 kbit/s 44.1 kHz stereo (417 bytes), MPEG-2 64 kbit/s 22.05
  // kHz mono (208 bytes), MPEG-2.5 8 kbit/s 8 kHz (72 bytes).
  std::string m1 = mp3Frame(0xFB, 0x90, 0x00, 417);
  std::string m2 = mp3Frame(0xF3, 0x80, 0xC0, 208);
  std::string m25 = mp3Frame(0xE3, 0x18, 0x00, 72);
  std::string info = m1;
  info.replace(36, 4, "Info");
  std::string id3v2 = std::string("ID3\x03\x00\x00\x00\x00\x00\x0A", 10) + std::string(10, '\0');
  std::string id3v1 = "TAG" + std::string(125, ' ');
  put("mp3scan", "mpeg1", m1 + m1 + m1);
  put("mp3scan", "mpeg2-mono", m2 + m2);
  put("mp3scan", "mpeg25", m25 + m25 + m25);
  put("mp3scan", "tagged", id3v2 + info + m1 + m1 + id3v1);
  put("mp3scan", "noise", std::string("\xFF\xFB\x90", 3) + "junk" + m1 + m1);

  put("id3", "v23-utf16", id3Tag(3, id3Frame(3, "TIT2", std::string("\x01\xFF\xFE" "H\0i\0", 7)) +
                                        id3Frame(3, "TPE1", std::string("\x00" "Caf\xE9", 5))) + m1);
  put("id3", "v24-flags", id3Tag(4, id3Frame(4, "TIT2", std::string("\x03\xC3\xA9\xFF\x00" "t", 6), 0x03) +
                                        id3Frame(4, "TPE1", std::string("\x02\0" "A\0\0\0" "B", 7))));
  put("id3", "v22", id3Tag(2, id3Frame(2, "TT2", std::string("\0Old", 4)) + id3Frame(2, "TP1", std::string("\0Band", 5))));
  put("id3", "v1", m1 + "TAG" + std::string("Title", 5) + std::string(25, '\0') + "Artist" + std::string(89, ' '));

  put("frame_record", "key-delta", camRecord(1, 40) + camRecord(0, 12) + camRecord(0, 1));
  put("frame_record", "tail", camRecord(1, 3) + std::string("\x00\x01\x02", 3));
  put("frame_record", "bad-kind", camRecord(2, 5));

  const std::string prefix = "data:image/png;base64,";
  put("png_data_url", "icon192", prefix + base64(png(192, 192)));
  put("png_data_url", "icon512", prefix + base64(png(512, 512)));
  put("png_data_url", "wrapped", prefix + base64(png(512, 512)).insert(8, "\r\n"));
  put("png_data_url", "raw", png(192, 192));

  put("api_params", "settings", R"({"station":"R&B FM","tagline":"  late \t night ","maxListeners":2.9,"approval":true})");
  put("api_params", "chat", R"({"id":"abcdefgh","key":"0123456789abcdef01234567","x":"hi \ud83d\ude00 there"})");
  put("api_params", "lone", R"({"x":"hi \ud83d there","y":"\ude00"})");
  put("api_params", "bytes", "{\"title\":\"caf\xE9 \xC0\xAF ok\",\"n\":-1e400}");
  put("api_params", "nested", R"({"a":[1,{"b":null}],"big":18446744073709551616,"s":"\u0000\n"})");
  return 0;
}
