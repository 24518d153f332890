#pragma once
// CW listening: the "cw-read" thread that reads the shared input's blocks into overs of Morse
// text, and the statistics it shares with the commands.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "common/bounded_thread.hpp"
#include "common/clocks.hpp"
#include "common/emitter.hpp"
#include "common/guarded.hpp"
#include "cw/over_reader.hpp"
#include "listen_input/listen_input.hpp"

namespace cw {

// Written by the reading thread once per block, read by `cw_stats`; each under its own lock.
struct CwStats {
  common::Guarded<std::string> pattern;  // the newest dots and dashes
  common::Guarded<std::optional<double>> pitch;
  common::Guarded<std::optional<double>> wpm;
  common::Guarded<std::optional<std::chrono::steady_clock::time_point>> last_mark;  // a block ended key down
  common::Guarded<float> level;
};

// A running listening, in the manager's slot.
struct Listening {
  std::string route;
  std::shared_ptr<CwStats> stats;
  common::BoundedThread thread;
  std::uint64_t generation = 0;
  common::Clocks clock = common::Clocks::system();  // the one `last_mark` is read on
};

struct ReadSetup {
  std::shared_ptr<CwStats> stats;
  common::Emitter emitter;
  double min_hz = 300;
  double max_hz = 2500;
  std::uint32_t rate = 0;
  common::Clocks clock = common::Clocks::system();
};

// The work of the reading thread, block by block: the over reader ("cw-heard") and the
// statistics.
class ReadLoop {
 public:
  explicit ReadLoop(ReadSetup setup);
  void feed(std::span<const float> block);
  // The queue has ended: the over still running ends with its final report.
  void end();

 private:
  ReadSetup setup_;
  CwOverReader over_;
};

// The body of the "cw-read" thread: every block of the queue through the loop until it ends.
void reader(ReadSetup setup, common::Receiver<listen_input::Block> blocks);

}  // namespace cw
