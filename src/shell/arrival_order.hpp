#pragma once
// Commands go on in the order their requests arrived, although their arguments are read in
// pieces: a small call made after a large one never overtakes it (writes to one link keep the
// page's order). The order holds within each group of commands that act on the same things (the
// links of one kind, the databases, the radio's activities, …); a call never waits for the
// arguments of another group's call to be read, so a large call holds up only its own group.
// Main thread only.

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace shell {

class ArrivalOrder {
 public:
  struct Ticket {
    std::string group;
    std::uint64_t place = 0;
  };

  // The place of a request of `group` that has just arrived.
  Ticket arrive(std::string_view group = {});

  // The request of `ticket` is ready to go on: `go` runs once every request of its group that
  // arrived before it has gone on, perhaps at once, together with the ready ones behind it.
  void ready(const Ticket& ticket, std::function<void()> go);

 private:
  struct Line {
    std::uint64_t next = 0;
    std::uint64_t front = 0;
    std::map<std::uint64_t, std::function<void()>> waiting;
  };

  // Runs the requests of `group` whose turn it is; drops the line once nothing is left in it.
  void go_on(const std::string& group);

  std::map<std::string, Line, std::less<>> lines_;
  std::vector<std::string> readied_;  // groups readied while a request was going on
  bool going_ = false;
};

}  // namespace shell
