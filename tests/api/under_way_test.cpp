// The page's requests to a server that never answers: only so many are sent at once, the rest
// wait without a thread, and a page load ends them all, waiting or sent.

#include "api/client.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "api/commands.hpp"

namespace {

using namespace std::chrono_literals;

// Takes every connection on 127.0.0.1 and never answers.
class SilentServer {
 public:
  SilentServer() {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    EXPECT_EQ(::bind(listener_, reinterpret_cast<sockaddr*>(&address), size), 0);
    EXPECT_EQ(::listen(listener_, 128), 0);
    EXPECT_EQ(::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size), 0);
    port_ = ntohs(address.sin_port);
    taker_ = std::thread([this] {
      for (int fd; (fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC)) >= 0;) {
        std::lock_guard lock(mutex_);
        taken_.push_back(fd);
      }
    });
  }
  ~SilentServer() {
    ::shutdown(listener_, SHUT_RDWR);
    taker_.join();
    ::close(listener_);
    for (int fd : taken_) ::close(fd);
  }

  unsigned port() const { return port_; }
  std::size_t taken() {
    std::lock_guard lock(mutex_);
    return taken_.size();
  }

 private:
  int listener_ = -1;
  unsigned port_ = 0;
  std::thread taker_;
  std::mutex mutex_;
  std::vector<int> taken_;
};

template <class Condition>
bool eventually(Condition condition) {
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

TEST(UnderWay, OnlySoManyAreSentAndAPageLoadEndsEveryOne) {
  SilentServer server;
  constexpr std::size_t kMost = 3;
  constexpr std::size_t kRequests = 8;
  api::ApiClient client(api::ApiSettings{}, kMost);
  const nlohmann::json request = {{"method", "GET"},
                                  {"url", "http://127.0.0.1:" + std::to_string(server.port()) + "/never"},
                                  {"headers", nlohmann::json::array()}};
  std::vector<std::future<std::optional<common::Result<nlohmann::ordered_json>>>> answers;
  for (std::size_t i = 0; i < kRequests; ++i) {
    answers.push_back(std::async(std::launch::async, [&] { return runtime::block_on(api::api_fetch(client, request), 90s); }));
  }
  ASSERT_TRUE(eventually([&] { return server.taken() == kMost && client.under_way().waiting() == kRequests - kMost; }))
      << server.taken() << " sent, " << client.under_way().waiting() << " waiting";

  client.under_way().end_all();
  for (auto& answer : answers) {
    auto got = answer.get();
    ASSERT_TRUE(got) << "no answer";
    ASSERT_FALSE(*got) << got->value().dump();
    EXPECT_EQ(got->error(), "request to 127.0.0.1 failed: the window loaded another page");
  }
  EXPECT_EQ(server.taken(), kMost);
  EXPECT_EQ(client.under_way().waiting(), 0u);
}

// After a page load the places are free again: the new page's request is sent.
TEST(UnderWay, TheNextPageFindsEveryPlaceFree) {
  SilentServer server;
  api::ApiClient client(api::ApiSettings{}, 1);
  const nlohmann::json request = {{"method", "GET"},
                                  {"url", "http://127.0.0.1:" + std::to_string(server.port()) + "/never"},
                                  {"headers", nlohmann::json::array()}};
  auto first = std::async(std::launch::async, [&] { return runtime::block_on(api::api_fetch(client, request), 90s); });
  ASSERT_TRUE(eventually([&] { return server.taken() == 1; }));
  client.under_way().end_all();
  ASSERT_TRUE(first.get().has_value());

  auto next = std::async(std::launch::async, [&] { return runtime::block_on(api::api_fetch(client, request), 90s); });
  EXPECT_TRUE(eventually([&] { return server.taken() == 2; }));
  client.under_way().end_all();
  auto ended = next.get();
  ASSERT_TRUE(ended && !*ended);
  EXPECT_EQ(ended->error(), "request to 127.0.0.1 failed: the window loaded another page");
}

}  // namespace
