#include "shell/read_pacer.hpp"

#include <algorithm>

namespace shell {

ReadPacer::Ticket ReadPacer::ask(std::uint64_t count, bool small, std::function<void()> go) {
  count = std::min(count, large_limit_);
  auto& waiting = small ? waiting_small_ : waiting_large_;
  if (waiting.empty() && fits(count, small)) {
    reserved_ += count;
    go();
    return 0;
  }
  const Ticket ticket = next_++;
  waiting.push_back({ticket, count, std::move(go)});
  go_on();
  return ticket;
}

bool ReadPacer::withdraw(Ticket ticket) {
  for (auto* waiting : {&waiting_small_, &waiting_large_}) {
    auto it = std::find_if(waiting->begin(), waiting->end(), [&](const Waiting& w) { return w.ticket == ticket; });
    if (it == waiting->end()) continue;
    waiting->erase(it);
    // The one it kept behind it may fit.
    go_on();
    return true;
  }
  return false;
}

void ReadPacer::done(std::uint64_t count, std::uint64_t got) {
  count = std::min(count, large_limit_);
  reserved_ -= count;
  handed_ += std::min(got, count);
  go_on();
}

void ReadPacer::go_on() {
  for (bool small : {true, false}) {
    auto& waiting = small ? waiting_small_ : waiting_large_;
    while (!waiting.empty() && fits(waiting.front().count, small)) {
      Waiting next = std::move(waiting.front());
      waiting.pop_front();
      reserved_ += next.count;
      next.go();
    }
  }
  // Half way to the limit a round trip goes out already, so that a page that takes what it
  // gets has its mark confirmed before any read waits for it.
  const bool due = !waiting_small_.empty() || !waiting_large_.empty() || handed_ - confirmed_ >= large_limit_ / 2;
  if (!due || in_flight_ || handed_ == confirmed_) return;
  // Everything handed to WebKit before the round trip goes out travels ahead of it.
  in_flight_ = true;
  round_trip_([this, mark = handed_] { answered(mark); });
}

void ReadPacer::answered(std::uint64_t mark) {
  in_flight_ = false;
  confirmed_ = std::max(confirmed_, mark);
  go_on();
}

}  // namespace shell
