// Talking to the router's Internet Gateway Device: the device description
// and the SOAP calls of its WAN connection service.
#pragma once
#include <chrono>
#include <optional>
#include <string>

namespace tvl {

struct WanService {
  std::string controlURL;  // absolute
  std::string serviceType;
};

// Finds the WAN connection service in a device description: the first
// service (depth first, in document order) whose type names WANIPConnection
// or WANPPPConnection, its control URL resolved against "URLBase" or, when
// that is empty, against location. Element namespaces are ignored.
std::optional<WanService> wanServiceIn(const std::string& xml, const std::string& location);
// Reads the description at location (at most 1 MiB) and finds the service.
std::optional<WanService> findWANService(const std::string& location, std::chrono::milliseconds timeout);

// The SOAP request body for action with its argument elements.
std::string soapEnvelope(const std::string& serviceType, const std::string& action, const std::string& args);
// Posts the action to the control URL; the answer body (at most 64 KiB)
// when the router answers 200, none otherwise.
std::optional<std::string> soap(const std::string& controlURL, const std::string& serviceType,
                                const std::string& action, const std::string& args,
                                std::chrono::milliseconds timeout);

}  // namespace tvl
