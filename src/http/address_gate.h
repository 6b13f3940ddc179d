// Counts per client address of open connections and of TLS handshakes under
// way, so that one address cannot take every descriptor or the memory of
// thousands of half-done handshakes. Used from every I/O thread.
#pragma once
#include <cstddef>
#include <memory>
#include <string>

namespace tvl::http {

class AddressGate {
 public:
  // What a connection holds while it counts against its address; letting go
  // of it (or of the last copy) gives the place back.
  using Place = std::shared_ptr<void>;

  AddressGate();
  ~AddressGate();
  AddressGate(const AddressGate&) = delete;

  // A place among the address's connections, or null when it has `cap`
  // already (0: no cap).
  Place admitConnection(const std::string& addr, std::size_t cap);
  // A place among the address's handshakes under way, or null at the cap.
  Place admitHandshake(const std::string& addr, std::size_t cap);

  // How many connections the address holds now.
  std::size_t connections(const std::string& addr) const;

 private:
  struct Counts;
  std::shared_ptr<Counts> counts_;  // shared with the places, which may outlive the gate
};

}  // namespace tvl::http
