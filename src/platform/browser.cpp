#include "platform/browser.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sys/syscall.h>

#include <boost/asio/posix/stream_descriptor.hpp>
#include <cerrno>
#include <memory>

extern char** environ;
#endif

namespace tvl {

#ifdef _WIN32

bool startDetachedProcess(const std::vector<std::string>& argv, const boost::asio::any_io_executor&) {
  if (argv.empty()) return false;
  std::string cmd;
  for (const auto& a : argv) {
    if (!cmd.empty()) cmd += ' ';
    cmd += '"' + a + '"';
  }
  STARTUPINFOA si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (!CreateProcessA(nullptr, cmd.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr,
                      nullptr, &si, &pi))
    return false;
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return true;
}

#else

namespace {

// Reaps the child once it has ended, so that it does not linger as a
// zombie: a pidfd becomes readable when the process exits, and the wait for
// that is an ordinary asynchronous wait on ex. If ex stops first, the child
// stays a zombie until the station ends, which is harmless.
void reapWhenEnded(pid_t pid, const boost::asio::any_io_executor& ex) {
  int fd = int(::syscall(SYS_pidfd_open, pid, 0));
  if (fd < 0) return;  // no pidfd: left to the end of the station, as above
  auto ended = std::make_shared<boost::asio::posix::stream_descriptor>(ex, fd);
  ended->async_wait(boost::asio::posix::stream_descriptor::wait_read, [ended, pid](boost::system::error_code ec) {
    if (ec) return;
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  });
}

}  // namespace

bool startDetachedProcess(const std::vector<std::string>& argv, const boost::asio::any_io_executor& ex) {
  if (argv.empty()) return false;
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  posix_spawn_file_actions_t fa;
  posix_spawnattr_t attr;
  if (posix_spawn_file_actions_init(&fa) != 0) return false;
  if (posix_spawnattr_init(&attr) != 0) {
    posix_spawn_file_actions_destroy(&fa);
    return false;
  }
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  // Own process group; default signal dispositions and an empty signal mask,
  // whatever the station has set up for its own threads.
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  pid_t pid = -1;
  int rc = posix_spawnp(&pid, args[0], &fa, &attr, args.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return false;

  reapWhenEnded(pid, ex);
  return true;
}

#endif

void openBrowser(const std::string& url, const boost::asio::any_io_executor& ex) {
#if defined(_WIN32)
  startDetachedProcess({"rundll32", "url.dll,FileProtocolHandler", url}, ex);
#elif defined(__APPLE__)
  startDetachedProcess({"open", url}, ex);
#else
  startDetachedProcess({"xdg-open", url}, ex);
#endif
}

}  // namespace tvl
