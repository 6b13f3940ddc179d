// A child process in a process group of its own, with its standard error
// read through a pipe. Killing it kills the whole group, so nothing the
// client started outlives it; it is never signalled after it was reaped,
// so a recycled process id is never hit.
#pragma once
#include <sys/types.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace tvl {

struct ChildProc {
  pid_t pid = -1;
  // Kills the process group with SIGKILL unless the process was reaped.
  void kill();
  // Whether the process has ended (it is not reaped yet).
  bool exited();
  // Blocks until the process has ended and reaps it; cleans up what is
  // left of its group first.
  void wait();

 private:
  std::mutex m;
  bool reaped = false;
};

// A pipe for the child's standard error: both ends close on exec.
struct ErrPipe {
  int read = -1, write = -1;
  bool open();
  void closeWrite();
  void closeRead();
  ~ErrPipe();
};

// Starts program with args (not including the program itself): standard
// input and output on /dev/null, standard error into errWrite, default
// signal handling, no other descriptors. None when it cannot be started.
std::shared_ptr<ChildProc> spawnChild(const std::string& program, const std::vector<std::string>& args,
                                      int errWrite);

}  // namespace tvl
