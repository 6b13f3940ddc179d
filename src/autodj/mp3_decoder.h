// A libmpg123 decoder over an MP3 file held in memory. It reads through a
// reader of its own rather than being fed piecewise, so mpg123 sees the
// file's true end and decodes the last frames too.
#pragma once
#include <mpg123.h>

#include <cstddef>
#include <memory>
#include <string_view>

namespace tvl {

class Mp3Decoder {
 public:
  explicit Mp3Decoder(std::string_view mp3);
  Mp3Decoder(const Mp3Decoder&) = delete;
  Mp3Decoder& operator=(const Mp3Decoder&) = delete;
  // Null when no decoder could be made. Set parameters and output formats
  // on it before open().
  mpg123_handle* handle() const { return h_.get(); }
  bool open();

 private:
  struct Closer {
    void operator()(mpg123_handle* h) const;
  };
  struct Reader {
    std::string_view data;
    std::size_t at = 0;
  };
  static mpg123_ssize_t read(void* r, void* buf, size_t n);
  static off_t seek(void* r, off_t off, int whence);

  Reader reader_;
  std::unique_ptr<mpg123_handle, Closer> h_;
};

}  // namespace tvl
