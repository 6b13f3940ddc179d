// Going on and off air.
#pragma once

namespace tvl {
struct Server;

// What follows once `live` has been set to false by the caller: the camera
// relay goes off, listener pages get {"t":"end"} and the status is pushed.
// It takes mu itself (through the event channel), so the caller first
// changes `live` under mu, releases it, and only then calls this. It does
// not reset the audio: an automatic end leaves the ring and generation as
// they are; the "live" action resets them itself before calling it.
void goOffAir(Server& s);

}  // namespace tvl
