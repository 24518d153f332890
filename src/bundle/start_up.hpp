#pragma once
// The web-bundle branch of the start: prunes the record, settles the waiting bundle, loads the
// current one into the slot and writes the record back.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "bundle/manager.hpp"
#include "http/client.hpp"

namespace bundle {

// How the start asks the feed whether a waiting bundle is still offered.
struct FeedAtStart {
  http::Options client;            // 5 s and the host's user agent
  std::chrono::milliseconds wait;  // the whole wait: 6 s
};

FeedAtStart feed_at_start(std::string_view running_version);

// Runs the branch under the state lock; blocks at most `feed.wait` on the feed. Answers the id
// the life watch must follow: the loaded bundle while it has not said that it runs.
std::optional<std::string> start_up(BundleManager& manager, const FeedAtStart& feed);

}  // namespace bundle
