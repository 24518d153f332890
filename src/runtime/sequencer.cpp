#include "runtime/sequencer.hpp"

#include <algorithm>
#include <utility>

#include "runtime/resume.hpp"

namespace runtime {

Sequencer::Ticket::Ticket(Sequencer* owner, std::string line, std::uint64_t number)
    : owner_(owner), line_(std::move(line)), number_(number) {}

Sequencer::Ticket::Ticket(Ticket&& other) noexcept
    : owner_(std::exchange(other.owner_, nullptr)), line_(std::move(other.line_)), number_(other.number_) {}

Sequencer::Ticket::~Ticket() {
  if (owner_) owner_->finish(line_, number_);
}

Sequencer::Turn::Turn(Sequencer* owner, std::string line) : owner_(owner), line_(std::move(line)) {}

Sequencer::Turn::Turn(Turn&& other) noexcept : owner_(std::exchange(other.owner_, nullptr)), line_(std::move(other.line_)) {}

Sequencer::Turn::~Turn() {
  if (!owner_) return;
  std::uint64_t number;
  {
    std::lock_guard lock(owner_->mutex_);
    number = owner_->lines_.at(line_).serving;
  }
  owner_->finish(line_, number);
}

Sequencer::Ticket Sequencer::take(std::string line) {
  std::lock_guard lock(mutex_);
  const std::uint64_t number = lines_[line].next++;
  return Ticket(this, std::move(line), number);
}

Task<Sequencer::Turn> Sequencer::wait(Ticket ticket) {
  // The ticket now belongs to the turn: it must not be given up when this frame ends.
  Sequencer* owner = std::exchange(ticket.owner_, nullptr);
  std::string line = std::move(ticket.line_);
  const std::uint64_t number = ticket.number_;
  co_await suspend_until([owner, &line, number](std::function<void()> resume) {
    std::unique_lock lock(owner->mutex_);
    if (owner->lines_.at(line).serving != number) {
      owner->lines_.at(line).parked.emplace(number, std::move(resume));
      return;
    }
    lock.unlock();
    resume();
  });
  co_return Turn(owner, std::move(line));
}

std::vector<std::string> Sequencer::queued(std::string_view prefix) {
  std::vector<std::string> names;
  {
    std::lock_guard lock(mutex_);
    for (const auto& [name, line] : lines_)
      if (name.starts_with(prefix)) names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Ends ticket `number`: passes the turn on when it was serving, or marks it skipped when it
// was given up before its turn came.
void Sequencer::finish(const std::string& name, std::uint64_t number) {
  std::function<void()> next;
  {
    std::lock_guard lock(mutex_);
    auto found = lines_.find(name);
    Line& line = found->second;
    if (line.serving != number) {
      line.parked.emplace(number, std::function<void()>{});
      return;
    }
    // Skip the tickets given up meanwhile; stop at the first one still to run.
    for (++line.serving; line.serving != line.next; ++line.serving) {
      auto parked = line.parked.find(line.serving);
      if (parked == line.parked.end()) break;  // its task has not asked for its turn yet
      next = std::move(parked->second);
      line.parked.erase(parked);
      if (next) break;
    }
    if (line.serving == line.next) lines_.erase(found);
  }
  if (next) next();
}

}  // namespace runtime
