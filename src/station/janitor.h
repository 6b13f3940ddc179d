#pragma once

namespace tvl {
struct Server;

// Starts the janitor task: every few seconds it drops silent listeners,
// expires session tokens and ends a broadcast whose console went silent.
void startJanitor(Server& s);
// One sweep of the janitor (what the task runs every interval).
void janitorSweep(Server& s);

}  // namespace tvl
