#pragma once
#include <functional>
#include <string>

namespace tvl {
struct Server;

// Starts the router port mapping task; it prints one console line through
// print when it is done.
void startPortMapping(Server& s, std::function<void(const std::string&)> print);

}  // namespace tvl
