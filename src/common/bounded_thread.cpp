#include "common/bounded_thread.hpp"

#include <system_error>

#include "common/os_error.hpp"

namespace common {

BoundedThread& BoundedThread::operator=(BoundedThread&& other) noexcept {
  if (this != &other) {
    if (thread_.joinable()) thread_.detach();
    thread_ = std::move(other.thread_);
    ended_ = std::move(other.ended_);
  }
  return *this;
}

BoundedThread::~BoundedThread() {
  if (thread_.joinable()) thread_.detach();
}

std::expected<BoundedThread, std::string> BoundedThread::start(std::move_only_function<void()> body) {
  BoundedThread made;
  made.ended_ = std::make_shared<Ended>();
  try {
    made.thread_ = std::thread([body = std::move(body), ended = made.ended_]() mutable {
      body();
      // What the body holds is released before it counts as ended.
      body = nullptr;
      {
        std::lock_guard lock(ended->mutex);
        ended->done = true;
      }
      ended->changed.notify_all();
    });
  } catch (const std::system_error& error) {
    return std::unexpected(os_error(error.code().value()));
  }
  return made;
}

bool BoundedThread::join_within(std::chrono::milliseconds limit) {
  if (!thread_.joinable()) return true;
  bool done = false;
  {
    std::unique_lock lock(ended_->mutex);
    done = ended_->changed.wait_for(lock, limit, [&] { return ended_->done; });
  }
  // The body has returned: only the thread's own end is left to wait for.
  if (done) thread_.join();
  else thread_.detach();
  return done;
}

bool BoundedThread::finished() const {
  if (!ended_) return true;
  std::lock_guard lock(ended_->mutex);
  return ended_->done;
}

}  // namespace common
