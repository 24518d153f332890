// Prints what tcp_local_addresses answers, for a test to run in a network namespace of its own.

#include <cstdio>

#include "tcp/commands.hpp"

int main() {
  auto answer = tcp::tcp_local_addresses();
  std::printf("%s\n", answer->dump().c_str());
  return 0;
}
