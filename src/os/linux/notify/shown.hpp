#pragma once
// The notifications the host may still hear about: their ids in the order they were shown and
// the page's data for each. Not locked itself; the centre keeps it behind a mutex.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>

namespace os::linux::notify {

class Shown {
 public:
  // At most this many are remembered; the oldest goes first.
  static constexpr std::size_t kLimit = 256;

  // A new id goes to the back; an id already remembered gets the new data and keeps its place.
  void remember(std::uint32_t id, std::optional<std::string> data);
  // The id's data when the id is one of the host's (and forgets it), nothing otherwise.
  std::optional<std::optional<std::string>> take(std::uint32_t id);
  void clear();

  std::size_t size() const { return by_id_.size(); }
  const std::deque<std::uint32_t>& order() const { return order_; }

 private:
  std::deque<std::uint32_t> order_;
  std::map<std::uint32_t, std::optional<std::string>> by_id_;
};

}  // namespace os::linux::notify
