// The router port mapping: once at start-up the station asks the router
// (UPnP Internet Gateway Device) to forward its TCP port, learns the
// external address and prints one console line about the outcome.
#pragma once
#include <chrono>
#include <functional>
#include <string>

#include "core/async.h"
#include "core/clock.h"
#include "core/supervisor.h"
#include "core/timing.h"
#include "i18n/console_texts.h"
#include "reach/ssdp.h"

namespace tvl {

using PrintLine = std::function<void(const std::string&)>;

struct UpnpOptions {
  SsdpTarget ssdp;
  std::chrono::milliseconds desc{4000};
  std::chrono::milliseconds soap{5000};
};
UpnpOptions upnpOptions(const Timing& t);

// Exactly one member is non-empty: the external address, or the outcome
// code "unsupported", "noservice", "denied", "noext" or "cgnat".
struct UpnpOutcome {
  std::string ext;
  std::string note;
};
UpnpOutcome upnpMap(int port, const UpnpOptions& o);

// The trimmed text between the first open marker and the next close marker
// after it, or "" when either is missing.
std::string between(const std::string& text, const std::string& open, const std::string& close);
// Whether an address text is private or shared (RFC 1918, fc00::/7 or the
// carrier-grade NAT range 100.64.0.0/10). False for a text that is no address.
bool sharedAddress(const std::string& ip);
// Whether the text parses as an IPv4 or IPv6 address.
bool parsesAsIP(const std::string& ip);

// The console text of an outcome code, with the manual forwarding hint for
// the codes after which the user must act.
std::string upnpText(const ConsoleTexts& texts, const std::string& code, int port);
// The one console line (without line break) for an outcome.
std::string upnpLine(const ConsoleTexts& texts, const UpnpOutcome& o, int port);

// What the port mapping asks of the station.
struct PortMapParent {
  virtual ~PortMapParent() = default;
  // The port the station listens on. Takes no lock.
  virtual int port() const = 0;
  // Keeps the outcome for the console's figures. Takes the station's main
  // lock.
  virtual void mapped(const UpnpOutcome& outcome) = 0;
};

class PortMapping {
 public:
  PortMapping(Executor ex, const Clock& clock, const Timing& timing, Supervisor& tasks, PortMapParent& parent);
  PortMapping(const PortMapping&) = delete;
  PortMapping& operator=(const PortMapping&) = delete;

  // Maps the port, hands the outcome to the station and prints the line.
  // Blocks for up to some seconds: runs on a thread of its own.
  void run(const ConsoleTexts& texts, const PrintLine& print);
  // Runs run() on the worker pool, which the station lets finish before it
  // goes away.
  void start(const ConsoleTexts& texts, PrintLine print);

 private:
  const Executor ex_;
  const Clock& clock_;
  const Timing timing_;
  Supervisor& tasks_;
  PortMapParent& parent_;
};

}  // namespace tvl
