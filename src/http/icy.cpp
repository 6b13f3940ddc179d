/*
 * Builds title blocks and weaves them into a reply's audio at fixed distances; the count of audio
 * bytes left before the next block is kept between writes, so pieces of any size may follow one
 * another as long as one writer stays with one reply.
 */
#include "http/icy.h"

#include <algorithm>

namespace tvl::http {

std::string icyBlock(std::string_view title) {
  constexpr std::size_t kMax = 255 * 16;
  constexpr std::string_view open = "StreamTitle='", close = "';";
  std::size_t room = kMax - open.size() - close.size();
  if (title.size() > room) {
    std::size_t cut = room;
    // Back to the first byte of a UTF-8 sequence.
    while (cut > 0 && (static_cast<unsigned char>(title[cut]) & 0xC0) == 0x80) --cut;
    title = title.substr(0, cut);
  }
  std::string text = std::string(open) + std::string(title) + std::string(close);
  // Rounds up to whole units: the title "abc" gives 13 + 3 + 2 = 18 bytes, so 2 units, 32 bytes
  // after padding and a length byte of 2.
  std::size_t units = (text.size() + 15) / 16;
  text.resize(units * 16, '\0');
  return std::string(1, char(units)) + text;
}

bool wantsIcy(const Request& req) {
  std::string v = req.header("Icy-MetaData");
  while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.pop_back();
  while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.erase(0, 1);
  return v == "1";
}

Task<bool> IcyWriter::write(Response& res, std::string_view audio, const Bytes& block) {
  static constexpr char kUnchanged[1] = {0};
  while (!audio.empty()) {
    if (untilBlock_ == 0) {
      bool fresh = block && block != last_;
      std::string_view b = fresh ? std::string_view(*block) : std::string_view(kUnchanged, 1);
      bool ok = co_await res.write(b);
      if (!ok) co_return false;
      // Remembered only after the write succeeded; a null block leaves it as it was.
      if (fresh) last_ = block;
      untilBlock_ = kIcyMetaInt;
    }
    std::size_t n = std::min(audio.size(), untilBlock_);
    bool ok = co_await res.write(audio.substr(0, n));
    if (!ok) co_return false;
    audio.remove_prefix(n);
    untilBlock_ -= n;
  }
  co_return true;
}

}  // namespace tvl::http
