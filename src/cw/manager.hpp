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

  std::mutex send_mutex;
  std::optional<common::Job> sending;
  std::mutex listening_mutex;
  std::optional<common::Job> listening;  // the "cw-read" thread

 private:
  std::shared_ptr<listen_input::ListenInput> input_;
};

}  // namespace cw
