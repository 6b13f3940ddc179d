#pragma once

namespace tvl {
struct Server;

// The camera relay is on. Takes cam.mu (may be called with mu held).
bool camIsOn(Server& s);
// Switches the camera relay off. Takes cam.mu.
void camOff(Server& s);

}  // namespace tvl
