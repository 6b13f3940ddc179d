// What a new connection holds from the moment it is accepted.
#pragma once
#include <memory>

namespace tvl::http {

// Its place among its address's connections, and for TLS among its
// handshakes under way (given back once the handshake is done).
struct Admission {
  std::shared_ptr<void> connection;
  std::shared_ptr<void> handshake;
};

}  // namespace tvl::http
