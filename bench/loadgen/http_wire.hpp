// Just enough HTTP/1.x for the load generator: a response head parser and a
// chunked-body decoder that hands body bytes to a sink as they arrive.
#pragma once
#include <cctype>
#include <cstdint>
#include <string>
#include <string_view>

namespace bench {

struct ResponseHead {
  int status = 0;
  bool chunked = false;
  bool close = false;
  // Stays -1 when no Content-Length is seen, which keeps an unknown length apart from an empty
  // body.
  std::int64_t length = -1;
};

inline std::string lowered(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = char(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// `head` is everything before the blank line, status line included.
inline ResponseHead parseHead(std::string_view head) {
  ResponseHead h;
  std::size_t sp = head.find(' ');
  // Three characters after the first space: "HTTP/1.1 200 OK" gives 200. Without a space the
  // status stays 0.
  if (sp != std::string_view::npos) h.status = std::atoi(std::string(head.substr(sp + 1, 3)).c_str());
  if (head.substr(0, 8) == "HTTP/1.0") h.close = true;
  std::size_t at = head.find('\n');
  // `at` is the newline before the line being read. The last line may lack its own newline, in
  // which case npos as the count takes the rest.
  while (at != std::string_view::npos && at + 1 < head.size()) {
    std::size_t end = head.find('\n', at + 1);
    std::string line = lowered(head.substr(at + 1, end == std::string_view::npos ? end : end - at - 1));
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.rfind("transfer-encoding:", 0) == 0 && line.find("chunked") != std::string::npos) h.chunked = true;
    // 15 is the length of "content-length:"; atoll skips the blanks after it.
    if (line.rfind("content-length:", 0) == 0) h.length = std::atoll(line.c_str() + 15);
    if (line.rfind("connection:", 0) == 0 && line.find("close") != std::string::npos) h.close = true;
    at = end;
  }
  return h;
}

// Keeps its place between calls, so a read may split the framing at any byte. Each chunk goes from
// Size to Data to DataEnd and back; a zero size leads to Done, which is never left, so every reply
// needs a new decoder.
class ChunkedDecoder {
 public:
  // Feeds raw bytes; calls sink(const char*, size_t) for body bytes. False
  // when the framing is broken.
  template <class Sink>
  bool feed(const char* p, std::size_t n, Sink&& sink) {
    while (n > 0 && state_ != Done) {
      char c = *p;
      switch (state_) {
        case Size:
          if (std::isxdigit(static_cast<unsigned char>(c))) {
            // Builds the hex size digit by digit: "1a" gives 1, then 1 * 16 + 10 = 26.
            size_ = size_ * 16 + std::uint64_t(std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : (std::tolower(c) - 'a' + 10));
            digits_++;
          } else if (c == '\n') {
            if (digits_ == 0) return false;
            state_ = size_ == 0 ? Done : Data;
          } else if (digits_ == 0) {
            return false;
          } else {
            state_ = SizeLine;
          }
          ++p, --n;
          break;
        // Skips the '\r' and any chunk extension up to the newline, where the size already read
        // decides what follows.
        case SizeLine:
          if (c == '\n') state_ = size_ == 0 ? Done : Data;
          ++p, --n;
          break;
        case Data: {
          // Limited by both the input and the chunk: with 26 bytes due and 10 at hand, the sink
          // gets 10 and size_ keeps 16 for the next call.
          std::size_t take = n < size_ ? n : std::size_t(size_);
          sink(p, take);
          p += take, n -= take, size_ -= take;
          if (size_ == 0) state_ = DataEnd;
          break;
        }
        case DataEnd:
          // The size and digit count must restart at zero, because Size adds to them.
          if (c == '\n') state_ = Size, size_ = 0, digits_ = 0;
          else if (c != '\r') return false;
          ++p, --n;
          break;
        case Done:
          break;
      }
    }
    // True means only that the framing held so far; done() tells whether the body is complete.
    return true;
  }
  bool done() const { return state_ == Done; }

 private:
  enum State { Size, SizeLine, Data, DataEnd, Done } state_ = Size;
  std::uint64_t size_ = 0;
  int digits_ = 0;
};

}  // namespace bench
