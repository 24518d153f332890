#include "shell/arrival_order.hpp"

#include <limits>
#include <utility>

namespace shell {

// Which requests to look at: only those that may have been freed. A request with a key is freed
// when the one before it of its key goes, or when the request without a key before it goes; one
// without a key when it becomes the first of its group. Requests without a key go on only as the
// first of their group, so they leave in place order and each request with a key is looked at
// for them once: a long line costs no more per request than a short one.

ArrivalOrder::Ticket ArrivalOrder::arrive(std::string_view group, std::optional<std::string> key) {
  auto line = lines_.find(group);
  if (line == lines_.end()) line = lines_.emplace(std::string(group), Line{}).first;
  Line& l = line->second;
  const std::uint64_t place = next_place_++;
  if (key) {
    auto& places = l.keyed[*key];
    if (places.empty()) l.heads.insert(place);
    places.insert(place);
  } else {
    l.unkeyed.insert(place);
  }
  l.requests.emplace(place, Request{std::move(key), {}});
  return Ticket{line->first, place};
}

void ArrivalOrder::ready(const Ticket& ticket, std::move_only_function<void()> go) {
  auto line = lines_.find(ticket.group);
  if (line == lines_.end()) return;
  auto request = line->second.requests.find(ticket.place);
  if (request == line->second.requests.end()) return;
  request->second.go = std::move(go);
  line->second.to_look_at.insert(ticket.place);
  readied_.push_back(ticket.group);
  take_turns();
}

bool ArrivalOrder::may_go(const Line& line, std::uint64_t place, const Request& request) {
  if (!request.go) return false;
  if (!request.key) return line.requests.begin()->first == place;
  return *line.keyed.find(*request.key)->second.begin() == place &&
         (line.unkeyed.empty() || *line.unkeyed.begin() > place);
}

void ArrivalOrder::leave(Line& line, std::uint64_t place, const std::optional<std::string>& key) {
  line.requests.erase(place);
  if (key) {
    auto places = line.keyed.find(*key);
    places->second.erase(place);
    line.heads.erase(place);
    if (places->second.empty()) {
      line.keyed.erase(places);
    } else {
      const std::uint64_t next = *places->second.begin();
      line.heads.insert(next);
      line.to_look_at.insert(next);
    }
  } else {
    line.unkeyed.erase(place);
    const std::uint64_t until =
        line.unkeyed.empty() ? std::numeric_limits<std::uint64_t>::max() : *line.unkeyed.begin();
    for (auto head = line.heads.upper_bound(place); head != line.heads.end() && *head < until; ++head) {
      line.to_look_at.insert(*head);
    }
  }
  if (!line.requests.empty()) line.to_look_at.insert(line.requests.begin()->first);
}

void ArrivalOrder::take_turns() {
  // A command may run a nested main loop that readies later requests: the outer loop here
  // takes them in turn.
  if (going_) return;
  going_ = true;
  while (!readied_.empty()) {
    const std::string group = std::move(readied_.back());
    readied_.pop_back();
    for (;;) {
      auto line = lines_.find(group);
      if (line == lines_.end()) break;
      Line& l = line->second;
      if (l.to_look_at.empty()) {
        if (l.requests.empty()) lines_.erase(line);
        break;
      }
      const std::uint64_t place = *l.to_look_at.begin();
      l.to_look_at.erase(l.to_look_at.begin());
      auto request = l.requests.find(place);
      if (request == l.requests.end() || !may_go(l, place, request->second)) continue;
      auto go = std::move(request->second.go);
      const std::optional<std::string> key = std::move(request->second.key);
      leave(l, place, key);
      go();
    }
  }
  going_ = false;
}

}  // namespace shell
