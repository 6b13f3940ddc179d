// Shoutcast/Icecast in-stream metadata, as every common player asks for it
// with "Icy-MetaData: 1": after every kIcyMetaInt bytes of audio comes one
// block, a length byte (the block's size / 16) and that many 16-byte units
// holding "StreamTitle='...';" padded with zero bytes; a lone zero byte says
// "unchanged".
#pragma once
#include <cstddef>
#include <string>
#include <string_view>

#include "core/async.h"
#include "http/exchange.h"

namespace tvl::http {

inline constexpr std::size_t kIcyMetaInt = 16000;

// The block that announces title (UTF-8), length byte included. A title too
// long for the 4,080 bytes a block may hold is cut at a character boundary.
std::string icyBlock(std::string_view title);

// True when the request asks for in-stream metadata.
bool wantsIcy(const Request& req);

// Interleaves metadata blocks with a stream's audio on one reply: each
// write is a piece of audio, with the block of the title that was on the
// air when it was taken in (null: none yet). A block is written in full
// only when it differs from the last one written.
class IcyWriter {
 public:
  Task<bool> write(Response& res, std::string_view audio, const Bytes& block);

 private:
  std::size_t untilBlock_ = kIcyMetaInt;
  Bytes last_;
};

}  // namespace tvl::http
