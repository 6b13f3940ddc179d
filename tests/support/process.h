// Runs the real station binary as a child process for start-up tests.
#pragma once
#include <chrono>
#include <string>
#include <vector>

namespace tvltest {

class Process {
 public:
  // Starts the program with args and extra environment ("NAME=value").
  // openFiles > 0 sets the child's descriptor limit, soft and hard, before
  // it runs.
  Process(const std::string& program, const std::vector<std::string>& args,
          const std::vector<std::string>& env = {}, long openFiles = 0);
  ~Process();
  // Reads standard output until it contains text or the deadline passes.
  bool waitForOutput(const std::string& text, std::chrono::milliseconds deadline);
  // Waits for the exit; the status, or -1 on time-out.
  int wait(std::chrono::milliseconds deadline);
  void signal(int sig);
  const std::string& out();
  const std::string& err();
  int pid() const { return pid_; }

 private:
  void drain(int waitMs);
  int pid_ = -1;
  int outFd_ = -1, errFd_ = -1;
  std::string out_, err_;
  int status_ = -2;
};

// A free loopback TCP port (bound and released), picked at random from
// these, below the range the kernel gives to outgoing connections.
inline constexpr int kFirstTestPort = 20000, kLastTestPort = 32000;
int freePort();
// The same for a server that a test stops and starts again on its port: from
// a range no other test picks from, so nobody takes the port meanwhile.
inline constexpr int kFirstRestartPort = 15000, kLastRestartPort = 19999;
int freePortToRestartOn();

}  // namespace tvltest
