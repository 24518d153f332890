#pragma once
// SSTV's state: listening, the transmission, the playback of a recording, each in a slot of
// its own behind its own lock.

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "common/job.hpp"
#include "listen_input/listen_input.hpp"

namespace sstv {

struct Listening {
  common::Job job;  // the "sstv-listen" thread
};

struct Playback {
  std::function<void()> stop_link;  // stops its sound output
};

class SstvManager {
 public:
  SstvManager(std::filesystem::path data_folder, std::shared_ptr<listen_input::ListenInput> input)
      : data_folder_(std::move(data_folder)), input_(std::move(input)) {}

  const std::filesystem::path& data_folder() const { return data_folder_; }
  listen_input::ListenInput& input() { return *input_; }

  // Raises the running transmission's stop flag and waits for its thread.
  void stop_sending();
  void stop_playing();
  void stop_listening();

 private:
  std::filesystem::path data_folder_;
  std::shared_ptr<listen_input::ListenInput> input_;
  std::mutex send_mutex_;
  std::optional<common::Job> sending_;
  std::mutex playback_mutex_;
  std::unique_ptr<Playback> playback_;
  std::mutex listening_mutex_;
  std::unique_ptr<Listening> listening_;
};

}  // namespace sstv
