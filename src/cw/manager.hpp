#pragma once
// CW's state: listening and the transmission, each in a slot behind its own lock.

#include <memory>
#include <mutex>
#include <optional>

#include "common/job.hpp"
#include "listen_input/listen_input.hpp"

namespace cw {

class CwManager {
 public:
  explicit CwManager(std::shared_ptr<listen_input::ListenInput> input) : input_(std::move(input)) {}

  void stop_sending();
  void stop_listening();

 private:
  std::shared_ptr<listen_input::ListenInput> input_;
  std::mutex send_mutex_;
  std::optional<common::Job> sending_;
  std::mutex listening_mutex_;
  std::optional<common::Job> listening_;  // the "cw-read" thread
};

}  // namespace cw
