/*
 * Reads whole files and writes them either in place or by way of a temporary neighbour that is
 * renamed only once its bytes are synced and closed.
 */
#include "core/files.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>

namespace tvl {

bool readWholeFile(const std::string& path, std::string& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream ss;
  // An empty file sets the failbit of ss, not of in, so it still counts as read and gives empty
  // text.
  ss << in.rdbuf();
  if (in.bad()) return false;
  out = ss.str();
  return true;
}

bool writeFileMode(const std::string& path, const std::string& data, mode_t mode) {
  // The mode, narrowed by the umask, applies only when open creates the file; an existing one
  // keeps its permissions.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) return false;
  std::size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n <= 0) { ::close(fd); return false; }
    done += std::size_t(n);
  }
  bool ok = ::fsync(fd) == 0;
  return ::close(fd) == 0 && ok;
}

bool replaceFileAtomically(const std::string& path, const std::string& data, mode_t mode) {
  std::string tmp = path + ".tmp";
  if (writeFileMode(tmp, data, mode) && ::rename(tmp.c_str(), path.c_str()) == 0) return true;
  ::unlink(tmp.c_str());  // a half-written one would only hold the space
  return false;
}

}  // namespace tvl
