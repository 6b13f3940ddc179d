/*
 * Runs a child program with its standard output and error on two pipes, which drain empties into
 * out_ and err_. waitForOutput and wait keep draining while they wait, so a talkative child does
 * not block on a full pipe. status_ stays -2 until wait has collected the exit, and the destructor
 * kills and collects a child still in that state. The port helpers at the end find a loopback port
 * by trying to bind random ones.
 */
#include "support/process.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <random>
#include <stdexcept>

extern char** environ;

namespace tvltest {

namespace {
// fork and exec with the descriptor limit set in between (posix_spawn cannot
// set limits). Only async-signal-safe calls after the fork: the test
// process has other threads.
int spawnLimited(const std::string& program, char* const* argv, char* const* envp, int out, int err,
                 long openFiles) {
  int pid = ::fork();
  if (pid != 0) return pid;
  ::dup2(out, 1);
  ::dup2(err, 2);
  // Limits survive execve, so the program starts with this one in force. In wait's result 126 then
  // points to a refused limit and 127 to a program that could not be run.
  rlimit rl{rlim_t(openFiles), rlim_t(openFiles)};
  if (::setrlimit(RLIMIT_NOFILE, &rl) != 0) ::_exit(126);
  ::execve(program.c_str(), argv, envp);
  ::_exit(127);
}
}  // namespace

Process::Process(const std::string& program, const std::vector<std::string>& args,
                 const std::vector<std::string>& env, long openFiles) {
  int out[2], err[2];
  // O_CLOEXEC keeps the pipes' own descriptors out of the new program; the copies that dup2 puts
  // on 1 and 2 lose the flag and stay open there.
  if (pipe2(out, O_CLOEXEC) || pipe2(err, O_CLOEXEC)) throw std::runtime_error("pipe");
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  posix_spawn_file_actions_adddup2(&fa, err[1], 2);
  std::vector<std::string> all{program};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // These pointers lead into the strings of all, which must stay unchanged until the child has
  // started.
  for (auto& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> envs;
  for (char** e = environ; *e; ++e) envs.emplace_back(*e);
  envs.insert(envs.end(), env.begin(), env.end());
  std::vector<char*> envp;
  for (auto& e : envs) envp.push_back(e.data());
  envp.push_back(nullptr);
  if (openFiles > 0) {
    pid_ = spawnLimited(program, argv.data(), envp.data(), out[1], err[1], openFiles);
    if (pid_ < 0) throw std::runtime_error("fork " + program);
  } else if (posix_spawn(&pid_, program.c_str(), &fa, nullptr, argv.data(), envp.data()) != 0) {
    throw std::runtime_error("spawn " + program);
  }
  posix_spawn_file_actions_destroy(&fa);
  ::close(out[1]);
  ::close(err[1]);
  outFd_ = out[0];
  errFd_ = err[0];
}

Process::~Process() {
  // Once wait has collected the child, its pid may belong to another process, so the kill is
  // limited to a child not yet collected.
  if (status_ == -2 && pid_ > 0) {
    ::kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  if (outFd_ >= 0) ::close(outFd_);
  if (errFd_ >= 0) ::close(errFd_);
}

void Process::drain(int waitMs) {
  pollfd p[2] = {{outFd_, POLLIN, 0}, {errFd_, POLLIN, 0}};
  if (::poll(p, 2, waitMs) <= 0) return;
  char buf[4096];
  for (int i = 0; i < 2; ++i) {
    // POLLHUP counts as well: what a child wrote before it exited can still be read from the pipe.
    if (!(p[i].revents & (POLLIN | POLLHUP))) continue;
    ssize_t n = ::read(p[i].fd, buf, sizeof buf);
    if (n > 0) (i == 0 ? out_ : err_).append(buf, std::size_t(n));
  }
}

bool Process::waitForOutput(const std::string& text, std::chrono::milliseconds deadline) {
  auto until = std::chrono::steady_clock::now() + deadline;
  while (out_.find(text) == std::string::npos && std::chrono::steady_clock::now() < until) drain(20);
  return out_.find(text) != std::string::npos;
}

int Process::wait(std::chrono::milliseconds deadline) {
  // Looked at once even without a deadline: wait(0ms) tells whether it ended.
  auto until = std::chrono::steady_clock::now() + deadline;
  do {
    if (status_ != -2) break;
    int st = 0;
    if (waitpid(pid_, &st, WNOHANG) == pid_) {
      // A child ended by a signal reports 128 plus its number, as shells do: SIGKILL, which is 9,
      // gives 137.
      status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
      break;
    }
    if (std::chrono::steady_clock::now() < until) drain(20);
  } while (std::chrono::steady_clock::now() < until);
  // The last output may still sit in the pipes after the exit. Five rounds of at most 4096 bytes
  // fetch up to 20480 from each.
  for (int i = 0; i < 5; ++i) drain(5);
  return status_ == -2 ? -1 : status_;
}

void Process::signal(int sig) { ::kill(pid_, sig); }

const std::string& Process::out() {
  drain(0);
  return out_;
}
const std::string& Process::err() {
  drain(0);
  return err_;
}

namespace {
int freePortIn(int first, int last) {
  // Seeded afresh in each process, so test processes running side by side are unlikely to try the
  // same ports in the same order.
  static std::mt19937 pick(std::random_device{}());
  std::uniform_int_distribution<int> inRange(first, last);
  for (int tries = 0; tries < 200; ++tries) {
    int port = inRange(pick);
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    bool free = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(fd);
    if (free) return port;
  }
  throw std::runtime_error("no free port between " + std::to_string(first) + " and " + std::to_string(last));
}
}  // namespace

// A port below the kernel's range for outgoing connections (32768 and up
// here): a port from that range, free when asked, can become the local end
// of another test's connection before the station binds it.
int freePort() { return freePortIn(kFirstTestPort, kLastTestPort); }

int freePortToRestartOn() { return freePortIn(kFirstRestartPort, kLastRestartPort); }

}  // namespace tvltest
