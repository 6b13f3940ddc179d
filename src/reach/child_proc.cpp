/*
 * Starts a child process in its own group and tracks it until it is reaped. spawnChild returns a
 * ChildProc; kill, exited and wait then share its pid and reaped flag under the mutex m. The
 * process id is used for signals only before reaping, because the system may hand it to another
 * process afterwards. ErrPipe holds the two ends of a pipe, whose write end can serve as the
 * child's standard error.
 */
#include "reach/child_proc.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

extern char** environ;

namespace tvl {

void ChildProc::kill() {
  std::lock_guard lk(m);
  // A negative id signals the whole group, so the child's own children end too. The pid > 0 test
  // matters because an id of 0 would address the station's own group.
  if (!reaped && pid > 0) ::kill(-pid, SIGKILL);
}

bool ChildProc::exited() {
  std::lock_guard lk(m);
  if (reaped) return true;
  siginfo_t info{};
  // WNOWAIT leaves the reaping to wait(). With WNOHANG the call also returns 0 while the child
  // runs, so only si_pid tells the two cases apart.
  return ::waitid(P_PID, id_t(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid;
}

void ChildProc::wait() {
  // Wait without reaping, so the process id stays ours while the rest of
  // the group is cleaned up.
  siginfo_t info{};
  // Blocks without holding m, so that kill() can still get in and end the child.
  while (::waitid(P_PID, id_t(pid), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
  }
  std::lock_guard lk(m);
  // Another caller of wait() may have reaped the child in the meantime.
  if (reaped) return;
  ::kill(-pid, SIGKILL);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // Set under the same lock as the waitpid, so kill() cannot see a reaped id as still valid.
  reaped = true;
}

bool ErrPipe::open() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return false;
  read = fds[0];
  write = fds[1];
  return true;
}

void ErrPipe::closeWrite() {
  if (write >= 0) ::close(write);
  // The -1 makes a repeated close, such as the destructor's, do nothing.
  write = -1;
}

void ErrPipe::closeRead() {
  if (read >= 0) ::close(read);
  read = -1;
}

ErrPipe::~ErrPipe() {
  closeWrite();
  closeRead();
}

std::shared_ptr<ChildProc> spawnChild(const std::string& program, const std::vector<std::string>& args,
                                      int errWrite) {
  posix_spawn_file_actions_t fa;
  posix_spawnattr_t at;
  posix_spawn_file_actions_init(&fa);
  posix_spawnattr_init(&at);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(&fa, errWrite, 2);
  posix_spawn_file_actions_addclosefrom_np(&fa, 3);
  // The station blocks and ignores some signals; the client gets defaults.
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  for (int sig : {SIGINT, SIGTERM, SIGPIPE, SIGHUP, SIGCHLD}) sigaddset(&defaults, sig);
  posix_spawnattr_setsigmask(&at, &none);
  posix_spawnattr_setsigdefault(&at, &defaults);
  // Group 0 means a new group whose id is the child's pid, which is what the kills of -pid rely
  // on.
  posix_spawnattr_setpgroup(&at, 0);
  posix_spawnattr_setflags(&at, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  int rc = posix_spawn(&pid, program.c_str(), &fa, &at, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&at);
  // A failed start gives a null pointer, so callers must check it.
  if (rc != 0) return nullptr;
  auto p = std::make_shared<ChildProc>();
  p->pid = pid;
  return p;
}

}  // namespace tvl
