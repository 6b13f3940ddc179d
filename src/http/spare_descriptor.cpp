/*
 * Keeps /dev/null open as a descriptor that can be given up for a moment, so accept4 has a free
 * slot.
 */
#include "http/spare_descriptor.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace tvl::http {

SpareDescriptor::SpareDescriptor() : fd_(::open("/dev/null", O_RDONLY | O_CLOEXEC)) {}

SpareDescriptor::~SpareDescriptor() {
  if (fd_ >= 0) ::close(fd_);
}

bool SpareDescriptor::refuseOne(int listenFd) {
  pollfd p{listenFd, POLLIN, 0};
  if (::poll(&p, 1, 0) != 1) return false;
  // Released before accept4, which fails at the descriptor limit unless a slot is free.
  if (fd_ >= 0) ::close(fd_);
  int conn = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
  if (conn >= 0) ::close(conn);
  fd_ = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  return conn >= 0;
}

}  // namespace tvl::http
