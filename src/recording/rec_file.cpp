/*
 * Maps a file read-only and adds up the playing time of its MP3 frames. A caller must ask ok()
 * before using bytes(), and the view is valid only as long as the MappedFile.
 */
#include "recording/rec_file.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "relay/mp3scan.h"

namespace tvl {

MappedFile::MappedFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    size_ = std::size_t(st.st_size);
    // mmap refuses a length of zero, so an empty file counts as readable without a mapping.
    if (size_ == 0) ok_ = true;
    else {
      void* p = ::mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, fd, 0);
      if (p != MAP_FAILED) {
        data_ = p;
        ok_ = true;
      }
    }
  }
  ::close(fd);
}

MappedFile::~MappedFile() {
  if (data_) ::munmap(data_, size_);
}

RecFileFacts recFileFacts(const std::string& path) {
  RecFileFacts f;
  MappedFile m(path);
  if (!m.ok()) return f;
  f.ok = true;
  f.size = std::int64_t(m.bytes().size());
  for (const mp3Frame& fr : mp3Frames(m.bytes())) f.seconds += fr.dur;
  return f;
}

}  // namespace tvl
