#pragma once
// What the page's calls hold in the host at once: the arguments of each call from the moment the
// host reads them until the call has answered (the web engine keeps its own copy of the request
// as long), and each answer until the engine has carried it to the page. Arguments that do not
// fit are refused while they are read, so no number of calls in flight holds more than the
// limit of them. An answer is counted whatever the room (its work is done); work that builds
// large answers waits until the answers held leave room for one more. Two counts, each within
// the limit, so that answers on their way never make a small call fail, and a call holding
// large arguments never waits for room that only its own answer would give. Any thread.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

namespace common {

// The most bytes of arguments the page's calls may hold in the host together: the largest
// arguments of one call (64 MiB) with room beside them for the small calls of every other group,
// so that one large call never makes a write of a few bytes fail. Each byte of arguments costs
// the host about two (the web engine's copy of the request, and the host's own), and one call's
// arguments some more while they are read.
inline constexpr std::size_t kCallBytesLimit = 80u * 1024 * 1024;
// The most bytes of answers on their way to the page before a query waits to build its rows:
// room for two of the largest.
inline constexpr std::size_t kAnswerBytesLimit = 128u * 1024 * 1024;

class CallBytes {
 public:
  CallBytes(std::size_t arguments_limit, std::size_t answers_limit)
      : limit_(arguments_limit), answers_limit_(answers_limit) {}
  CallBytes(const CallBytes&) = delete;
  CallBytes& operator=(const CallBytes&) = delete;

  // A share of the budget: gives its bytes back when released or dropped.
  class Share {
   public:
    Share() = default;
    Share(Share&& other) noexcept { *this = std::move(other); }
    Share& operator=(Share&& other) noexcept;
    ~Share() { release(); }

    std::size_t size() const { return size_; }
    // Gives back all but `n` bytes (none when it holds no more).
    void shrink_to(std::size_t n);
    void release() { shrink_to(0); }

   private:
    friend class CallBytes;
    Share(CallBytes* owner, bool answer, std::size_t size) : owner_(owner), answer_(answer), size_(size) {}
    CallBytes* owner_ = nullptr;
    bool answer_ = false;
    std::size_t size_ = 0;
  };

  // An empty share for the arguments of one call, grown as they are read.
  Share arguments() { return Share(this, false, 0); }
  // Adds `n` bytes to an arguments share when the arguments held leave room for them; false,
  // and nothing added, when they do not.
  bool grow(Share& share, std::size_t n);
  // A share for an answer of `n` bytes, counted whatever the room.
  Share answer(std::size_t n);

  // Runs `go` once the answers held leave `room` bytes of their limit free (at once when they
  // do), on the thread that releases the answer that makes the room. Waiters go in the order
  // they came. Arguments are not waited for: the calls holding them may wait for this work.
  void when_answers_leave(std::size_t room, std::function<void()> go);
  // Takes a share of `n` bytes of answers once the answers held leave room for them, waiting in
  // line with when_answers_leave: for work that must know the room is there before it reads an
  // answer in (an HTTP answer, whose sender waits meanwhile). Blocks the calling thread, never
  // the main thread, until then; none once `stop` is raised or `deadline` has passed first.
  std::optional<Share> wait_for_answer_room(std::size_t n, const std::atomic<bool>& stop,
                                            std::chrono::steady_clock::time_point deadline);

  std::size_t arguments_held() const;
  std::size_t answers_held() const;
  // How many wait for room among the answers: a test that needs one waiting waits for this.
  std::size_t answers_waiting() const;
  std::size_t limit() const { return limit_; }
  std::size_t answers_limit() const { return answers_limit_; }

 private:
  struct Waiting {
    std::size_t room;
    bool take;                      // takes the room as a share, handed to `go`
    std::function<void(Share)> go;  // an empty share unless `take`
  };

  // Queues `waiting`, or runs it at once when the answers leave it room and none waits before it.
  void wait_for_answers(Waiting waiting);
  void give_back(bool answer, std::size_t n);

  const std::size_t limit_;
  const std::size_t answers_limit_;
  mutable std::mutex mutex_;
  std::size_t arguments_ = 0;  // guarded by mutex_
  std::size_t answers_ = 0;    // guarded by mutex_
  std::deque<Waiting> waiting_;  // guarded by mutex_
};

// "the answers on their way to the page would pass {limit} bytes, the most the host holds at once"
std::string answers_over_budget(std::size_t limit);

// The host's one budget, of kCallBytesLimit and kAnswerBytesLimit.
CallBytes& call_bytes();

}  // namespace common
