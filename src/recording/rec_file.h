// Reading a recording's file without copying it: its size and audio length,
// and a mapping that serves its bytes.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

namespace tvl {

// The file's bytes, mapped read-only while the object lives.
class MappedFile {
 public:
  explicit MappedFile(const std::string& path);
  ~MappedFile();
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;
  bool ok() const { return ok_; }
  std::string_view bytes() const { return {static_cast<const char*>(data_), size_}; }

 private:
  void* data_ = nullptr;
  std::size_t size_ = 0;
  bool ok_ = false;
};

struct RecFileFacts {
  bool ok = false;
  std::int64_t size = 0;
  double seconds = 0;  // the playing time of its MP3 frames
};
RecFileFacts recFileFacts(const std::string& path);

}  // namespace tvl
