#pragma once
// Runs work that might wait forever (a read of a FIFO, say) in a child process, so that a case
// that hangs fails with "hung" instead of holding the suite. Only for work that needs no other
// thread of the test program: the child has none.

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>

namespace test_support {

// What `work` answered in the child, or "hung" when it has not answered within a generous bound.
inline std::string answer_within_bound(const std::function<std::string()>& work) {
  constexpr auto kBound = std::chrono::seconds(20);
  int pipe_ends[2];
  if (::pipe(pipe_ends) != 0) return "no pipe";
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(pipe_ends[0]);
    const std::string answer = work();
    [[maybe_unused]] auto written = ::write(pipe_ends[1], answer.data(), answer.size());
    ::_exit(0);
  }
  ::close(pipe_ends[1]);
  std::string answer;
  const auto deadline = std::chrono::steady_clock::now() + kBound;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd ready{pipe_ends[0], POLLIN, 0};
    if (left.count() <= 0 || ::poll(&ready, 1, static_cast<int>(left.count())) == 0) {
      ::kill(child, SIGKILL);
      answer = "hung";
      break;
    }
    char buffer[4096];
    const ssize_t n = ::read(pipe_ends[0], buffer, sizeof buffer);
    if (n <= 0) break;
    answer.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(pipe_ends[0]);
  ::waitpid(child, nullptr, 0);
  return answer;
}

}  // namespace test_support
