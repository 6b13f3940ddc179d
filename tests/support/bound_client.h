// Raw connections from a chosen loopback address: 127.0.0.2 and the rest of
// 127.0.0.0/8 reach the station as other clients than 127.0.0.1.
#pragma once
#include <chrono>
#include <string>

namespace tvltest {

// A connected socket bound to `local` first; -1 when it cannot connect.
// receiveBuffer > 0 shrinks the receive window before connecting.
int connectFrom(const std::string& local, int port, int receiveBuffer = 0);

// Reads (and drops) until the server closes or resets the connection; true
// when it did before the deadline. `got` receives how many bytes came.
bool readsToClose(int fd, std::chrono::milliseconds deadline, std::size_t* got = nullptr);

// Waits, reading nothing, until the connection is reset or hung up; true
// when it was before the deadline.
bool resetWithin(int fd, std::chrono::milliseconds deadline);

// Sends all of it; false when the connection broke first.
bool sendAllTo(int fd, const std::string& bytes);

}  // namespace tvltest
