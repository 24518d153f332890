#include "feed_server.hpp"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

using test_support::FeedServer;

namespace {

// A test that never reaches the server's destructor (a crash, a sanitizer's stop) takes its
// server with it; else the server would hold the test's output open and ctest would wait on it.
TEST(FeedServer, EndsWithTheTestThatStartedIt) {
  int out[2];
  ASSERT_EQ(::pipe(out), 0);
  pid_t test = ::fork();
  ASSERT_GE(test, 0);
  if (test == 0) {
    ::close(out[0]);
    // The server inherits the pipe's writing end, as it inherits a test's output.
    auto* server = new FeedServer(FeedServer::Scheme::Http);
    std::string folder = server->ca_file().parent_path().string();
    ::_exit(::write(out[1], folder.data(), folder.size()) == static_cast<ssize_t>(folder.size()) ? 0 : 1);
  }
  ::close(out[1]);
  int status = -1;
  ASSERT_EQ(::waitpid(test, &status, 0), test);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  // The pipe ends when its last holder, the server, has ended; a server that lives on keeps
  // this read waiting until the test's time limit.
  std::string folder;
  char byte;
  while (::read(out[0], &byte, 1) == 1) folder.push_back(byte);
  ::close(out[0]);
  ASSERT_FALSE(folder.empty());
  std::filesystem::remove_all(folder);
}

}  // namespace
