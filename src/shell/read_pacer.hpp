#pragma once
// WebKit reads the body of a scheme's answer as fast as the stream gives it and sends each piece
// to the web process at once, with no flow control: what the web process has not received yet
// waits in the host's memory, gigabytes when a page reads a few large files at once. The pacer
// of a page counts the bytes its streams have handed to WebKit against the last mark the page
// is known to have taken (a round trip on the same connection came back after them), and holds
// back the reads that would go past the limit until a round trip confirms a later mark.

#include <cstdint>
#include <deque>
#include <functional>
#include <utility>

namespace shell {

// The most the host holds of what it served a page and the page has not yet taken.
inline constexpr std::uint64_t kUntakenBytes = 32ull << 20;
// Of that, the room kept for small answers (the map's tile ranges, the calls' answers), so that
// they do not queue behind large files the page reads meanwhile: large ones wait at the rest.
inline constexpr std::uint64_t kSmallAnswerRoom = 8ull << 20;
// An answer of at most this many bytes is a small one.
inline constexpr std::uint64_t kSmallAnswerBytes = 1ull << 20;

class ReadPacer {
 public:
  // Sends a round trip to the page; `answered` runs once it is back (or has failed), never
  // before round_trip returns.
  using RoundTrip = std::function<void(std::function<void()> answered)>;
  using Ticket = std::uint64_t;

  // Large reads wait at `limit` - `small_room`, small ones at `limit`.
  ReadPacer(std::uint64_t limit, std::uint64_t small_room, RoundTrip round_trip)
      : limit_(limit), large_limit_(limit - small_room), round_trip_(std::move(round_trip)) {}

  // The most one read may ask for.
  std::uint64_t largest_read() const { return large_limit_; }

  // A read of up to `count` bytes (at most largest_read()) of a small or large answer: `go` runs
  // once it may go on, before ask returns while the page is under its limit and no read of its
  // kind waits. Returns 0 then, otherwise the ticket of the waiting read.
  Ticket ask(std::uint64_t count, bool small, std::function<void()> go);

  // A waiting read gives up (cancelled); false when it has gone on already.
  bool withdraw(Ticket ticket);

  // A read that went on came back: `got` of its `count` bytes went to WebKit.
  void done(std::uint64_t count, std::uint64_t got);

  // Handed out or on the way, and not known to be taken.
  std::uint64_t untaken() const { return handed_ + reserved_ - confirmed_; }
  bool round_trip_in_flight() const { return in_flight_; }

 private:
  struct Waiting {
    Ticket ticket;
    std::uint64_t count;
    std::function<void()> go;
  };

  bool fits(std::uint64_t count, bool small) const { return untaken() + count <= (small ? limit_ : large_limit_); }
  // Lets the waiting reads go, small ones first, each kind in the order they came, while they
  // fit; then asks for a round trip when some still wait, or half the large reads' limit is
  // handed out, and bytes were handed out since the last mark.
  void go_on();
  void answered(std::uint64_t mark);

  std::uint64_t limit_;
  std::uint64_t large_limit_;
  RoundTrip round_trip_;
  std::uint64_t handed_ = 0;     // went to WebKit, in all
  std::uint64_t reserved_ = 0;   // asked by reads under way
  std::uint64_t confirmed_ = 0;  // of handed_, known to be taken
  bool in_flight_ = false;
  Ticket next_ = 1;
  std::deque<Waiting> waiting_small_;
  std::deque<Waiting> waiting_large_;
};

}  // namespace shell
