#include "shell/arrival_order.hpp"

#include <utility>

namespace shell {

ArrivalOrder::Ticket ArrivalOrder::arrive(std::string_view group) {
  auto line = lines_.find(group);
  if (line == lines_.end()) line = lines_.emplace(std::string(group), Line{}).first;
  return Ticket{line->first, line->second.next++};
}

void ArrivalOrder::ready(const Ticket& ticket, std::function<void()> go) {
  lines_[ticket.group].waiting.emplace(ticket.place, std::move(go));
  readied_.push_back(ticket.group);
  // A command may run a nested main loop that readies later requests: the outer loop here
  // takes them in turn.
  if (going_) return;
  going_ = true;
  while (!readied_.empty()) {
    std::string group = std::move(readied_.back());
    readied_.pop_back();
    go_on(group);
  }
  going_ = false;
}

void ArrivalOrder::go_on(const std::string& group) {
  for (;;) {
    auto line = lines_.find(group);
    if (line == lines_.end()) return;
    auto next = line->second.waiting.find(line->second.front);
    if (next == line->second.waiting.end()) return;
    auto run = std::move(next->second);
    line->second.waiting.erase(next);
    ++line->second.front;
    if (line->second.front == line->second.next) lines_.erase(line);
    run();
  }
}

}  // namespace shell
