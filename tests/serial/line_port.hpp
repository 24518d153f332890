#pragma once
// A port with working control lines, which pseudo-terminals lack: it notes each change (and
// each open, through its opener) in a shared log. Its bytes go nowhere and it never reads any;
// held, each write takes one byte once the test lets it go.

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "serial/manager.hpp"

namespace serial::test {

struct LineLog {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::string> entries;
  bool refuse_rts = false;
  bool hold_writes = false;  // under mutex
  bool writing = false;      // under mutex: a held write waits

  void note(std::string entry) {
    {
      std::lock_guard lock(mutex);
      entries.push_back(std::move(entry));
    }
    changed.notify_all();
  }
  std::vector<std::string> taken() {
    std::lock_guard lock(mutex);
    return std::exchange(entries, {});
  }
  // Until `ready` holds, a minute at most.
  bool wait_until(const std::function<bool()>& ready) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, std::chrono::minutes(1), ready);
  }
  void hold(bool on) {
    {
      std::lock_guard lock(mutex);
      hold_writes = on;
    }
    changed.notify_all();
  }
  std::size_t write(std::size_t size) {
    std::unique_lock lock(mutex);
    if (!hold_writes) return size;
    writing = true;
    changed.notify_all();
    changed.wait(lock, [&] { return !hold_writes; });
    writing = false;
    return std::min<std::size_t>(size, 1);
  }
};

class LinePort final : public DataPort {
 public:
  explicit LinePort(std::shared_ptr<LineLog> log) : log_(std::move(log)) {}

  std::expected<std::size_t, IoError> read(std::span<std::uint8_t>) override {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));  // a quiet line's read time limit
    return std::unexpected(IoError{IoErrorKind::TimedOut, "Operation timed out"});
  }
  std::expected<std::size_t, IoError> write(std::span<const std::uint8_t> bytes) override {
    return log_->write(bytes.size());
  }
  std::expected<void, std::string> set_rts(bool high) override {
    if (log_->refuse_rts) return std::unexpected(std::string("refused"));
    log_->note(high ? "RTS on" : "RTS off");
    return {};
  }
  std::expected<void, std::string> set_dtr(bool high) override {
    log_->note(high ? "DTR on" : "DTR off");
    return {};
  }
  std::expected<std::unique_ptr<DataPort>, std::string> duplicate() const override {
    return std::make_unique<LinePort>(log_);
  }

 private:
  std::shared_ptr<LineLog> log_;
};

// Opens LinePorts, noting the DTR state asked for while opening.
inline Opener line_opener(std::shared_ptr<LineLog> log) {
  return [log](const std::string& path, std::uint32_t,
               const OpenSettings& settings) -> std::expected<std::unique_ptr<DataPort>, std::string> {
    log->note(fmt::format("open {} with DTR {}", path, settings.dtr ? "on" : "off"));
    return std::make_unique<LinePort>(log);
  };
}

}  // namespace serial::test
