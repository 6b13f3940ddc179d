// One descriptor kept in reserve, so that when the others run out a waiting
// connection can still be taken from the listening socket and closed: the
// client sees its connection end rather than hang in the backlog.
#pragma once

namespace tvl::http {

class SpareDescriptor {
 public:
  SpareDescriptor();
  ~SpareDescriptor();
  SpareDescriptor(const SpareDescriptor&) = delete;
  // Takes one pending connection off the listening socket `listenFd` and
  // closes it, without blocking; false when none was waiting or no
  // descriptor could be found for it.
  bool refuseOne(int listenFd);

 private:
  int fd_ = -1;
};

}  // namespace tvl::http
