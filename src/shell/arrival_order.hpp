#pragma once
// Commands go on in the order their requests arrived, although their arguments are read in
// pieces: a small call made after a large one never overtakes it (writes to one link keep the
// page's order). The order holds within each group of commands that act on the same things (the
// links of one kind, the radio's activities, …); a call never waits for the arguments of another
// group's call to be read, so a large call holds up only its own group. A group may be split
// further by a key each request brings as it arrives (the page databases, by name): requests of
// different keys do not wait for each other, and one whose key is not known waits for, and holds
// up, every request of its group.
// Main thread only.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace shell {

// The group a host command's calls keep their order in (see the command table's order groups).
struct CallGroup {
  std::string name;
  // The text argument whose value splits the group ("name" of the database calls), none when
  // empty.
  std::string_view split_by = {};
};

class ArrivalOrder {
 public:
  struct Ticket {
    std::string group;
    std::uint64_t place = 0;
  };

  // The place of a request of `group` that has just arrived, with its key within the group when
  // it is known.
  Ticket arrive(std::string_view group = {}, std::optional<std::string> key = std::nullopt);

  // The request of `ticket` is ready to go on: `go` runs once every request before it that it
  // waits for has gone on, perhaps at once, together with the ready ones behind it.
  void ready(const Ticket& ticket, std::move_only_function<void()> go);

 private:
  struct Request {
    std::optional<std::string> key;
    std::move_only_function<void()> go;  // empty until the request is ready
  };
  // The requests of one group that have not gone on yet, by place.
  struct Line {
    std::map<std::uint64_t, Request> requests;
    std::set<std::uint64_t> unkeyed;                                    // places of requests without a key
    std::map<std::string, std::set<std::uint64_t>, std::less<>> keyed;  // places of each key's requests
    std::set<std::uint64_t> heads;                                      // the first place of each key
    std::set<std::uint64_t> to_look_at;                                 // requests that may go on now
  };

  static bool may_go(const Line& line, std::uint64_t place, const Request& request);
  // Takes the request at `place` out of its line and marks those that may go on because it went.
  static void leave(Line& line, std::uint64_t place, const std::optional<std::string>& key);
  // Runs whatever may go on, in every group with requests to look at.
  void take_turns();

  std::map<std::string, Line, std::less<>> lines_;
  std::vector<std::string> readied_;  // groups with requests to look at
  std::uint64_t next_place_ = 0;      // one count for all groups: a place is never given twice
  bool going_ = false;
};

}  // namespace shell
