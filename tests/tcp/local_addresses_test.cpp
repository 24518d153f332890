// This computer's addresses: from the routing table of this machine, and of a network
// namespace without any network.

#include <arpa/inet.h>
#include <unistd.h>

#include <set>

#include <gtest/gtest.h>

#include "command.hpp"
#include "tcp/commands.hpp"

namespace tcp {
namespace {

TEST(LocalAddresses, WithoutANetworkTheListIsEmpty) {
  if (::geteuid() != 0) GTEST_SKIP() << "a network namespace of its own needs root";
  auto result = test_support::run_command("unshare -n " LOCAL_ADDRESSES_PROBE, false);
  ASSERT_EQ(result.status, 0) << result.text;
  EXPECT_EQ(result.text, "[]\n");
}

TEST(LocalAddresses, EachIsAnOwnIpv4AddressOnce) {
  auto answer = tcp_local_addresses();
  ASSERT_TRUE(answer);
  ASSERT_TRUE(answer->is_array());
  EXPECT_LE(answer->size(), 4u);
  std::set<std::string> seen;
  for (const auto& item : *answer) {
    const std::string text = item;
    in_addr address{};
    ASSERT_EQ(::inet_pton(AF_INET, text.c_str(), &address), 1) << text;
    EXPECT_FALSE(text == "0.0.0.0" || text.starts_with("127.")) << text;
    EXPECT_TRUE(seen.insert(text).second) << text;
  }
}

}  // namespace
}  // namespace tcp
