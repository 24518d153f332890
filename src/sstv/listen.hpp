#pragma once
// SSTV listening: the "sstv-listen" thread that takes the shared input's blocks through the
// receiver, and what it shares with the commands.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/bounded_thread.hpp"
#include "common/emitter.hpp"
#include "common/guarded.hpp"
#include "listen_input/listen_input.hpp"
#include "sstv/heard.hpp"
#include "sstv/speaker.hpp"
#include "sstv_modem/decoder.hpp"
#include "sstv_modem/mode.hpp"

namespace sstv {

// The picture being received.
struct Current {
  std::string mode;
  std::size_t lines_done = 0;
  std::int64_t height = 0;
};

// Written by the listening thread, read by the commands; each member under its own lock.
struct SstvStats {
  common::Guarded<std::string> locked_name;  // as the page last set it
  common::Guarded<std::optional<Current>> current;
  common::Guarded<float> level;  // RMS of the last block
  ReceiveCopy copy;                // the speaker's copy of what is heard
};

// A running listening, in the manager's slot.
struct Listening {
  std::string route;
  std::string input_id;
  std::string input_name;
  std::shared_ptr<SstvStats> stats;
  common::BoundedThread thread;
  std::uint32_t rate = 0;
  std::uint64_t generation = 0;
};

// What the listening thread owns, apart from its queue.
struct ListenSetup {
  std::uint32_t rate = 0;
  std::vector<sstv_modem::SstvMode> modes;
  bool record = false;
  std::shared_ptr<SstvStats> stats;
  std::filesystem::path root;
  common::Emitter emitter;
  common::Clocks clock = common::Clocks::system();
};

// The work of the listening thread, block by block: level, the speaker copy, a changed lock,
// recording, receiver, the picture being received, identification and notes.
class ListenLoop {
 public:
  explicit ListenLoop(ListenSetup setup);
  ListenLoop(const ListenLoop&) = delete;
  ListenLoop& operator=(const ListenLoop&) = delete;

  void feed(std::span<const float> block);
  // The queue has ended: a picture still coming in is finished as interrupted, everything is
  // closed and the speaker copy stops.
  void end();

 private:
  ListenSetup setup_;
  Heard heard_;
  sstv_modem::SstvDecoder decoder_;
  std::string applied_;  // the locked name the receiver has
};

// The body of the "sstv-listen" thread: every block of the queue through the loop until the
// queue ends.
void listen(ListenSetup setup, common::Receiver<listen_input::Block> blocks);

}  // namespace sstv
