#pragma once
// Commands go on in the order their requests arrived, although their arguments are read in
// pieces: a small call made after a large one never overtakes it (writes to one link keep the
// page's order). Main thread only.

#include <cstdint>
#include <functional>
#include <map>

namespace shell {

class ArrivalOrder {
 public:
  using Ticket = std::uint64_t;

  // The place of a request that has just arrived.
  Ticket arrive() { return next_++; }

  // The request of `ticket` is ready to go on: `go` runs once every request that arrived before
  // it has gone on, perhaps at once, together with the ready ones behind it.
  void ready(Ticket ticket, std::function<void()> go);

 private:
  Ticket next_ = 0;
  Ticket front_ = 0;
  std::map<Ticket, std::function<void()>> waiting_;
  bool going_ = false;
};

}  // namespace shell
