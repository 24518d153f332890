#pragma once
// SSTV's state: listening, the transmission, the playback of a recording, each in a slot of
// its own behind its own lock; no operation holds two of them.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "common/emitter.hpp"
#include "common/job.hpp"
#include "listen_input/listen_input.hpp"
#include "listen_input/listening_slot.hpp"
#include "sstv/listen.hpp"
#include "sstv/start_options.hpp"

namespace sstv {

struct Playback {
  std::function<void()> stop_link;  // stops its sound output
};

// How long a stop waits for the listening thread to end before it lets it end alone.
struct ListenLimits {
  std::chrono::milliseconds join{10000};
};

class SstvManager : public std::enable_shared_from_this<SstvManager> {
 public:
  SstvManager(std::filesystem::path data_folder, std::shared_ptr<listen_input::ListenInput> input,
              ListenLimits limits = {})
      : data_folder_(std::move(data_folder)), input_(std::move(input)), limits_(limits) {}

  const std::filesystem::path& data_folder() const { return data_folder_; }
  listen_input::ListenInput& input() { return *input_; }

  // Raises the running transmission's stop flag and waits for its thread.
  void stop_sending();
  void stop_playing();

  // Ends any listening, joins the "sstv" sink of the shared input and starts the listening
  // thread; answers the route. Fails with the mode tables' text, or "Could not listen for SSTV: {}".
  std::expected<std::string, std::string> start_listening(const StartOptions& options, common::Emitter emitter,
                                                          common::Clocks clock = common::Clocks::system());
  // Ends listening, if it runs, and waits (bounded) for its thread.
  void stop_listening();
  // Locks later pictures to the mode of that name while listening runs.
  void set_locked_mode(std::string name);
  // The statistics object of `sstv_stats`.
  nlohmann::ordered_json listening_stats();

 private:
  std::filesystem::path data_folder_;
  std::shared_ptr<listen_input::ListenInput> input_;
  ListenLimits limits_;
  std::mutex send_mutex_;
  std::optional<common::Job> sending_;
  std::mutex playback_mutex_;
  std::unique_ptr<Playback> playback_;
  std::shared_ptr<listen_input::ListeningSlot<Listening>> listening_ =
      std::make_shared<listen_input::ListeningSlot<Listening>>();
};

}  // namespace sstv
