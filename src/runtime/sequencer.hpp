#pragma once
// Runs tasks of one line strictly in the order their tickets were taken, whatever thread or
// moment each task starts on. A ticket is taken where the order is known (the main thread,
// as the page's calls arrive); the task waits for its turn and holds it until it is done.
// Lines are named by text (one per link, database or modem); a line with nothing queued takes
// no memory.

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "runtime/runtime.hpp"

namespace runtime {

class Sequencer {
 public:
  class Turn;

  // A place in a line. A ticket given up without its turn (destroyed unused) is skipped, so
  // it never holds up the ones behind it.
  class Ticket {
   public:
    Ticket(Ticket&& other) noexcept;
    Ticket& operator=(Ticket&&) = delete;
    ~Ticket();

   private:
    friend class Sequencer;
    Ticket(Sequencer* owner, std::string line, std::uint64_t number);
    Sequencer* owner_;
    std::string line_;
    std::uint64_t number_;
  };

  // Held while the task runs; letting it go passes the turn to the next ticket of the line.
  class Turn {
   public:
    Turn(Turn&& other) noexcept;
    Turn& operator=(Turn&&) = delete;
    ~Turn();

   private:
    friend class Sequencer;
    Turn(Sequencer* owner, std::string line);
    Sequencer* owner_;
    std::string line_;
  };

  Ticket take(std::string line);
  // Resumes the task once every earlier ticket of its line has been served.
  Task<Turn> wait(Ticket ticket);
  // The lines whose name begins with `prefix` and that have tickets not yet served, by name.
  std::vector<std::string> queued(std::string_view prefix);

 private:
  struct Line {
    std::uint64_t next = 0;     // the number the next ticket gets
    std::uint64_t serving = 0;  // the ticket whose turn it is
    // Tickets waiting for their turn (a resume function) or given up (an empty function).
    std::map<std::uint64_t, std::function<void()>> parked;
  };

  void finish(const std::string& line, std::uint64_t number);

  std::mutex mutex_;
  std::unordered_map<std::string, Line> lines_;  // guarded by mutex_
};

}  // namespace runtime
