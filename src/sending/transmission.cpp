/*
 * Runs a job on a bounded thread with a shared stop flag, and keeps the latest such job in a
 * mutex-guarded slot. The flag is shared so that it outlives a Transmission dropped while its
 * thread still runs.
 */
#include "sending/transmission.hpp"

#include "runtime/thread_name.hpp"

namespace sending {

std::expected<Transmission, std::string> Transmission::start(std::string name, Work work) {
  auto stop = std::make_shared<std::atomic<bool>>(false);
  auto thread = common::BoundedThread::start([stop, name = std::move(name), work = std::move(work)]() mutable {
    runtime::set_thread_name(name);
    work(stop);
  });
  if (!thread) return std::unexpected(thread.error());
  return Transmission(std::move(stop), std::move(*thread));
}

bool Transmission::stop_and_join(std::chrono::milliseconds limit) {
  stop();
  return thread_.join_within(limit);
}

bool TransmissionSlot::sending() const {
  std::lock_guard lock(mutex_);
  return transmission_ && !transmission_->finished();
}

void TransmissionSlot::put(Transmission transmission) {
  // Declared outside the lock, so the replaced transmission is destroyed after the mutex is free.
  std::optional<Transmission> before;
  {
    std::lock_guard lock(mutex_);
    before.swap(transmission_);
    transmission_.emplace(std::move(transmission));
  }
}

std::expected<void, std::string> TransmissionSlot::start(std::string name, Transmission::Work work) {
  auto started = Transmission::start(std::move(name), std::move(work));
  // A failed start returns before put, so the slot keeps what it had.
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
    // Taken out under the lock but waited for outside it, so sending and stop do not block for up
    // to the limit.
    taken.swap(transmission_);
  }
  if (taken) taken->stop_and_join(limit);
}

}  // namespace sending
