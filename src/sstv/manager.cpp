#include "sstv/manager.hpp"

namespace sstv {

void SstvManager::stop_sending() {
  std::optional<common::Job> job;
  {
    std::lock_guard lock(send_mutex_);
    job.swap(sending_);
  }
  if (job) job->stop_and_join();
}

void SstvManager::stop_playing() {
  std::unique_ptr<Playback> taken;
  {
    std::lock_guard lock(playback_mutex_);
    taken.swap(playback_);
  }
  if (taken && taken->stop_link) taken->stop_link();
}

void SstvManager::stop_listening() {
  std::unique_ptr<Listening> taken;
  {
    std::lock_guard lock(listening_mutex_);
    taken.swap(listening_);
  }
  if (!taken) return;
  input_->leave("sstv");
  taken->job.stop_and_join();
}

}  // namespace sstv
