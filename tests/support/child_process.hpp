#pragma once
// Programs a test starts beside it (a bus, a mock service, a sound server): each ends with its
// test even when the test never reaches its clean-up (a crash, a sanitizer's stop); else it
// would hold the test's output open and ctest would wait on it.

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace test_support {

// In a forked child of `test`. The signal follows the thread that forked: the test's main thread.
inline void end_with(pid_t test) {
  ::prctl(PR_SET_PDEATHSIG, SIGTERM);
  if (::getppid() != test) ::_exit(127);  // the test ended before the line above
}

// Starts `args` (found on the PATH) with the test's environment; its standard output and error
// go where the test's do unless other descriptors are given.
inline pid_t spawn(const std::vector<std::string>& args, int stdout_fd = 1, int stderr_fd = 2) {
  std::vector<char*> argv;
  for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  const pid_t test = ::getpid();
  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("could not start " + args[0]);
  if (pid == 0) {
    end_with(test);
    if (stdout_fd != 1) ::dup2(stdout_fd, 1);
    if (stderr_fd != 2) ::dup2(stderr_fd, 2);
    ::execvp(argv[0], argv.data());
    ::_exit(127);
  }
  return pid;
}

// Ends a started program with `sig` and waits for it; nothing when it has ended already.
inline void end(pid_t& pid, int sig = SIGTERM) {
  if (pid <= 0) return;
  ::kill(pid, sig);
  ::waitpid(pid, nullptr, 0);
  pid = -1;
}

}  // namespace test_support
