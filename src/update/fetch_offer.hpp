#pragma once
// What the installer feed says at start about the newest installer.

#include <string>
#include <variant>

#include "http/client.hpp"

namespace update {

struct Offers {
  std::string version;
  std::string signature;
};
struct OffersNothing {};
struct NoAnswer {
  std::string reason;
};
using FeedSays = std::variant<Offers, OffersNothing, NoAnswer>;

// One GET of the filled-in feed address with Accept: application/json, on a client built from
// `client` (its time limit also names the seconds of a time-out). Never fails: every problem is
// a NoAnswer with its reason.
FeedSays fetch_offer(const std::string& address, const http::Options& client);

}  // namespace update
