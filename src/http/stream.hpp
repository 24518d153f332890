#pragma once
// A GET whose answer is read piece by piece, each wait bounded by a quiet limit and woken at
// once by a cancel from another thread. For downloads that go to a file as they arrive.
// Blocking: callers run it on the run time's blocking pool.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "http/connection.hpp"

typedef void CURLM;

namespace http {

// The stop signal of one stream, shared with whoever may cancel it.
class Cancel {
 public:
  // Any thread. Wakes the stream's current wait at once; a later wait sees the flag first.
  void cancel();
  bool cancelled() const { return cancelled_.load(); }

 private:
  friend class Stream;
  void attach(CURLM* multi);
  void detach();

  std::atomic<bool> cancelled_{false};
  std::mutex mutex_;
  CURLM* waiting_ = nullptr;  // the wait in progress, if any
};

struct StreamOptions {
  Connection connection;
  long max_redirects = 10;
};

struct StreamHead {
  unsigned status = 0;
  std::optional<std::uint64_t> length;  // the announced body length, when it is known exactly
};

// Why a wait gave nothing.
struct Stopped {
  enum class Why { Cancelled, Quiet, Failed };
  Why why;
  std::string text;  // the library's description, for Failed
};

class Stream {
 public:
  // Sets the request up; it is sent by the first wait. Fails with the library's text.
  static std::expected<Stream, std::string> get(const StreamOptions& options, const std::string& url);
  Stream(Stream&&) noexcept;
  Stream& operator=(Stream&&) noexcept;
  ~Stream();

  // Waits for the head of the final answer (after redirects), at most `quiet`.
  std::expected<StreamHead, Stopped> head(Cancel& cancel, std::chrono::milliseconds quiet);
  // Waits for the next piece of the body, at most `quiet`; nothing when the body has ended.
  std::expected<std::optional<std::string>, Stopped> piece(Cancel& cancel, std::chrono::milliseconds quiet);

 private:
  struct Transfer;
  explicit Stream(std::unique_ptr<Transfer> transfer);
  std::unique_ptr<Transfer> transfer_;
};

}  // namespace http
