#pragma once
// This computer's own IPv4 addresses, as other machines would reach it: the source address the
// system picks towards the internet and each private range, found without sending anything.

#include <string>
#include <vector>

namespace tcp {

// Dotted-decimal texts in the order found, each once, without 0.0.0.0 and 127.0.0.0/8; empty
// on a computer without any network.
std::vector<std::string> local_addresses();

}  // namespace tcp
