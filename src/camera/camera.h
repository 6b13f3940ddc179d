#pragma once

namespace tvl {
struct Server;

// The camera relay is on. Takes cam.mu (may be called with mu held).
bool camIsOn(Server& s);

}  // namespace tvl
