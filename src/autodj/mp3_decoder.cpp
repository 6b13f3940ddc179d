/*
 * Lets mpg123 pull an MP3 from memory through read and seek callbacks that share one Reader
 * position. The view is not a copy, so the file's bytes must outlive the decoder.
 */
#include "autodj/mp3_decoder.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace tvl {

void Mp3Decoder::Closer::operator()(mpg123_handle* h) const {
  mpg123_close(h);
  mpg123_delete(h);
}

Mp3Decoder::Mp3Decoder(std::string_view mp3) : reader_{mp3} {
  static const bool ready = mpg123_init() == MPG123_OK;  // needed by old versions only; harmless
  (void)ready;
  int err = 0;
  h_.reset(mpg123_new(nullptr, &err));
}

bool Mp3Decoder::open() {
  return h_ && mpg123_replace_reader_handle(h_.get(), read, seek, nullptr) == MPG123_OK &&
         mpg123_open_handle(h_.get(), &reader_) == MPG123_OK;
}

mpg123_ssize_t Mp3Decoder::read(void* r, void* buf, size_t n) {
  auto* f = static_cast<Reader*>(r);
  // At the end this is 0, which mpg123 takes as end of file.
  std::size_t k = std::min(n, f->data.size() - f->at);
  std::memcpy(buf, f->data.data() + f->at, k);
  f->at += k;
  return mpg123_ssize_t(k);
}

off_t Mp3Decoder::seek(void* r, off_t off, int whence) {
  auto* f = static_cast<Reader*>(r);
  off_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? off_t(f->at) : off_t(f->data.size());
  off_t to = base + off;
  // Landing exactly on the end is allowed: with 1000 bytes, SEEK_END and -128 gives 872, and 1000
  // passes but 1001 fails.
  if (to < 0 || to > off_t(f->data.size())) return -1;
  f->at = std::size_t(to);
  return to;
}

}  // namespace tvl
