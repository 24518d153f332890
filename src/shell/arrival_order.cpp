#include "shell/arrival_order.hpp"

#include <utility>

namespace shell {

void ArrivalOrder::ready(Ticket ticket, std::function<void()> go) {
  waiting_.emplace(ticket, std::move(go));
  // A command may run a nested main loop that readies later requests: the outer loop here
  // takes them in turn.
  if (going_) return;
  going_ = true;
  for (auto next = waiting_.find(front_); next != waiting_.end(); next = waiting_.find(front_)) {
    auto run = std::move(next->second);
    waiting_.erase(next);
    ++front_;
    run();
  }
  going_ = false;
}

}  // namespace shell
