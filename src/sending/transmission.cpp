#include "sending/transmission.hpp"

#include <system_error>

#include "common/os_error.hpp"
#include "runtime/thread_name.hpp"

namespace sending {

std::expected<Transmission, std::string> Transmission::start(std::string name, Work work) {
  auto shared = std::make_shared<Shared>();
  try {
    std::thread thread([shared, name = std::move(name), work = std::move(work)]() mutable {
      runtime::set_thread_name(name);
      // The stop flag lives as long as the thread, even when its record is dropped early.
      work(std::shared_ptr<const std::atomic<bool>>(shared, &shared->stop));
      work = nullptr;
      {
        std::lock_guard lock(shared->mutex);
        shared->finished = true;
      }
      shared->ended.notify_all();
    });
    return Transmission(std::move(shared), std::move(thread));
  } catch (const std::system_error& e) {
    return std::unexpected(common::os_error(e.code().value()));
  }
}

Transmission& Transmission::operator=(Transmission&& other) noexcept {
  if (this != &other) {
    release();
    shared_ = std::move(other.shared_);
    thread_ = std::move(other.thread_);
  }
  return *this;
}

Transmission::~Transmission() { release(); }

void Transmission::release() {
  if (!thread_.joinable()) return;
  if (finished()) thread_.join();
  else thread_.detach();
}

bool Transmission::finished() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->finished;
}

bool Transmission::stop_and_join(std::chrono::milliseconds limit) {
  stop();
  if (!thread_.joinable()) return true;
  std::unique_lock lock(shared_->mutex);
  const bool ended = shared_->ended.wait_for(lock, limit, [&] { return shared_->finished; });
  lock.unlock();
  if (ended) thread_.join();
  else thread_.detach();
  return ended;
}

bool TransmissionSlot::sending() const {
  std::lock_guard lock(mutex_);
  return transmission_ && !transmission_->finished();
}

void TransmissionSlot::put(Transmission transmission) {
  std::optional<Transmission> before;
  {
    std::lock_guard lock(mutex_);
    before.swap(transmission_);
    transmission_.emplace(std::move(transmission));
  }
}

std::expected<void, std::string> TransmissionSlot::start(std::string name, Transmission::Work work) {
  auto started = Transmission::start(std::move(name), std::move(work));
  if (!started) return std::unexpected(started.error());
  put(std::move(*started));
  return {};
}

void TransmissionSlot::stop() {
  std::lock_guard lock(mutex_);
  if (transmission_) transmission_->stop();
}

void TransmissionSlot::stop_and_wait(std::chrono::milliseconds limit) {
  std::optional<Transmission> taken;
  {
    std::lock_guard lock(mutex_);
    taken.swap(transmission_);
  }
  if (taken) taken->stop_and_join(limit);
}

}  // namespace sending
