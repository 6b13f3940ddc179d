// Raw connections from a chosen loopback address: 127.0.0.2 and the rest of
// 127.0.0.0/8 reach the station as other clients than 127.0.0.1.
#pragma once
#include <chrono>
#include <string>

namespace tvltest {

// A socket bound to `local`, not yet connected; -1 when it cannot be made.
// receiveBuffer > 0 shrinks the receive window it will have.
int socketFrom(const std::string& local, int receiveBuffer = 0);
// Connects it to the station on loopback; false when it cannot.
bool connectSocket(int fd, int port);
// Both: a connected socket from `local`, or -1.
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
