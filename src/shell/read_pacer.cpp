#include "shell/read_pacer.hpp"

#include <algorithm>

namespace shell {

ReadPacer::Ticket ReadPacer::ask(std::uint64_t count, std::function<void()> go) {
  count = std::min(count, limit_);
  if (waiting_.empty() && fits(count)) {
    reserved_ += count;
    go();
    return 0;
  }
  const Ticket ticket = next_++;
  waiting_.push_back({ticket, count, std::move(go)});
  go_on();
  return ticket;
}

bool ReadPacer::withdraw(Ticket ticket) {
  auto it = std::find_if(waiting_.begin(), waiting_.end(), [&](const Waiting& w) { return w.ticket == ticket; });
  if (it == waiting_.end()) return false;
  waiting_.erase(it);
  // The one it kept behind it may fit.
  go_on();
  return true;
}

void ReadPacer::done(std::uint64_t count, std::uint64_t got) {
  count = std::min(count, limit_);
  reserved_ -= count;
  handed_ += std::min(got, count);
  go_on();
}

void ReadPacer::go_on() {
  while (!waiting_.empty() && fits(waiting_.front().count)) {
    Waiting next = std::move(waiting_.front());
    waiting_.pop_front();
    reserved_ += next.count;
    next.go();
  }
  // Half way to the limit a round trip goes out already, so that a page that takes what it
  // gets has its mark confirmed before any read waits for it.
  const bool due = !waiting_.empty() || handed_ - confirmed_ >= limit_ / 2;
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
