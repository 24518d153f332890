#include "cw/manager.hpp"

namespace cw {

namespace {

std::optional<common::Job> take(std::mutex& mutex, std::optional<common::Job>& slot) {
  std::lock_guard lock(mutex);
  std::optional<common::Job> job;
  job.swap(slot);
  return job;
}

}  // namespace

std::shared_ptr<modem::audio::AudioHost> CwManager::audio() const {
  return audio_ ? audio_ : modem::audio::default_host();
}

void CwManager::stop_sending() { sending_.stop_and_wait(); }

void CwManager::stop_listening() {
  auto job = take(listening_mutex_, listening_);
  if (!job) return;
  input_->leave("cw");
  job->stop_and_join();
}

}  // namespace cw
