#include "http/address_gate.h"

#include <mutex>
#include <unordered_map>

namespace tvl::http {

struct AddressGate::Counts {
  struct PerAddress {
    std::size_t connections = 0;
    std::size_t handshakes = 0;
  };
  mutable std::mutex mu;
  std::unordered_map<std::string, PerAddress> byAddr;
};

namespace {
// Counts is the gate's shared record; member names the count to take from.
template <class Counts, class Member>
AddressGate::Place admit(const std::shared_ptr<Counts>& owner, const std::string& addr, std::size_t cap,
                         Member member) {
  Counts& counts = *owner;
  {
    std::lock_guard lk(counts.mu);
    auto& n = counts.byAddr[addr].*member;
    if (cap && n >= cap) return nullptr;
    ++n;
  }
  // The place points at the record (so it is not null) and its deleter
  // gives the count back.
  return AddressGate::Place(owner.get(), [owner, addr, member](void*) {
    std::lock_guard lk(owner->mu);
    auto it = owner->byAddr.find(addr);
    if (it == owner->byAddr.end()) return;
    --(it->second.*member);
    if (!it->second.connections && !it->second.handshakes) owner->byAddr.erase(it);
  });
}
}  // namespace

AddressGate::AddressGate() : counts_(std::make_shared<Counts>()) {}
AddressGate::~AddressGate() = default;

AddressGate::Place AddressGate::admitConnection(const std::string& addr, std::size_t cap) {
  return admit(counts_, addr, cap, &Counts::PerAddress::connections);
}

AddressGate::Place AddressGate::admitHandshake(const std::string& addr, std::size_t cap) {
  return admit(counts_, addr, cap, &Counts::PerAddress::handshakes);
}

std::size_t AddressGate::connections(const std::string& addr) const {
  std::lock_guard lk(counts_->mu);
  auto it = counts_->byAddr.find(addr);
  return it == counts_->byAddr.end() ? 0 : it->second.connections;
}

}  // namespace tvl::http
