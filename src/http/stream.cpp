/*
 * Drives one curl easy handle through a multi handle on the caller's own thread, so the transfer
 * moves on only while head() or piece() waits. The callbacks run inside curl_multi_perform and
 * leave the head's arrival and the body bytes in Transfer, where the wait's condition looks for
 * them. Body bytes that arrive while head() waits stay in pending for the first piece(). Cancel is
 * the part shared between threads: a flag, and under its lock the multi handle to wake.
 */
#include "http/stream.hpp"

#include <algorithm>
#include <functional>
#include <utility>

#include <curl/curl.h>

namespace http {

// The flag is raised before the lock is taken: a wait that attaches later sees it before it polls,
// and one already attached is woken. Holding the lock during the wakeup keeps detach(), and so the
// handle's clean-up, from overtaking it.
void Cancel::cancel() {
  cancelled_ = true;
  std::lock_guard lock(mutex_);
  if (waiting_) curl_multi_wakeup(waiting_);
}

void Cancel::attach(CURLM* multi) {
  std::lock_guard lock(mutex_);
  waiting_ = multi;
}

void Cancel::detach() {
  std::lock_guard lock(mutex_);
  waiting_ = nullptr;
}

// Held by pointer, so its address stays the same when a Stream is moved: curl keeps that address
// as the callbacks' user data.
struct Stream::Transfer {
  explicit Transfer(const StreamOptions& options) : easy(options.connection), multi(curl_multi_init()) {}
  ~Transfer() {
    if (multi) {
      // The easy handle must leave the multi handle before either is cleaned up; as a member, easy
      // is destroyed after this body.
      if (added) curl_multi_remove_handle(multi, easy.get());
      curl_multi_cleanup(multi);
    }
  }

  Easy easy;
  CURLM* multi;
  bool added = false;
  std::string pending;  // body bytes not yet handed out
  bool head_ready = false;
  std::optional<std::uint64_t> length;
  FinalHead final_head;
  bool done = false;
  CURLcode result = CURLE_OK;
  std::string early_fault;  // a fault found before anything was sent

  // The first call fixes the length and later ones do nothing. curl reports an unknown length as
  // -1, which leaves it unset, while 0 is a known length.
  void take_head() {
    if (head_ready) return;
    head_ready = true;
    curl_off_t announced = -1;
    curl_easy_getinfo(easy.get(), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced);
    if (announced >= 0) length = static_cast<std::uint64_t>(announced);
  }

  unsigned status() const {
    long code = 0;
    curl_easy_getinfo(easy.get(), CURLINFO_RESPONSE_CODE, &code);
    return static_cast<unsigned>(code);
  }

  std::string failure_text() const { return early_fault.empty() ? easy.error_text(result) : early_fault; }

  // Runs the transfer until `ready` holds, the transfer ends, the cancel is asked or the
  // quiet limit passes.
  std::optional<Stopped> wait(Cancel& cancel, std::chrono::milliseconds quiet, const std::function<bool()>& ready) {
    // Detaches on every way out, so a later cancel() finds no handle to wake.
    struct Attached {
      Cancel& cancel;
      ~Attached() { cancel.detach(); }
    } attached{cancel};
    cancel.attach(multi);
    // One deadline for the whole wait: progress that does not satisfy `ready` does not extend it.
    const auto deadline = std::chrono::steady_clock::now() + quiet;
    for (;;) {
      // A cancel wins even over bytes already pending; they stay there.
      if (cancel.cancelled()) return Stopped{Stopped::Why::Cancelled, {}};
      if (ready() || done) return std::nullopt;
      int running = 0;
      // A fault of the multi handle brings no message for the transfer, so its end is recorded
      // here; failure_text() prefers the text in early_fault.
      if (CURLMcode code = curl_multi_perform(multi, &running); code != CURLM_OK) {
        done = true;
        result = CURLE_RECV_ERROR;
        early_fault = curl_multi_strerror(code);
        return std::nullopt;
      }
      int left = 0;
      while (CURLMsg* message = curl_multi_info_read(multi, &left)) {
        if (message->msg == CURLMSG_DONE) {
          done = true;
          result = message->data.result;
        }
      }
      // The top of the loop decides, so a condition met in this round is not lost to the deadline.
      if (ready() || done || cancel.cancelled()) continue;
      // Looked at after the perform, so even a limit of 0 ms runs the transfer once. With 2500 ms
      // left and nothing arriving, the polls last at most about 1000, 1000 and 500 ms.
      auto remaining = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (remaining.count() <= 0) return Stopped{Stopped::Why::Quiet, {}};
      // curl shortens the wait itself when it has a time-out of its own to serve.
      curl_multi_poll(multi, nullptr, 0, static_cast<int>(std::min<long long>(remaining.count(), 1000)), nullptr);
    }
  }

  static std::size_t on_head_line(char* data, std::size_t size, std::size_t count, void* user) {
    auto* transfer = static_cast<Transfer*>(user);
    if (transfer->final_head.read(std::string_view(data, size * count), transfer->easy.get()) ==
        FinalHead::Line::FinalEnd) {
      transfer->take_head();
    }
    // Any other count would make curl abort the transfer.
    return size * count;
  }

  static std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto* transfer = static_cast<Transfer*>(user);
    transfer->take_head();
    transfer->pending.append(data, size * count);
    return size * count;
  }
};

Stream::Stream(std::unique_ptr<Transfer> transfer) : transfer_(std::move(transfer)) {}
Stream::Stream(Stream&&) noexcept = default;
Stream& Stream::operator=(Stream&&) noexcept = default;
Stream::~Stream() = default;

std::expected<Stream, std::string> Stream::get(const StreamOptions& options, const std::string& url) {
  auto transfer = std::make_unique<Transfer>(options);
  if (!transfer->easy.fault().empty()) return std::unexpected(transfer->easy.fault());
  if (!transfer->multi) return std::unexpected(std::string("could not start a transfer"));
  CURL* curl = transfer->easy.get();
  curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, options.max_redirects);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, Transfer::on_head_line);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, transfer.get());
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, Transfer::on_body);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, transfer.get());
  if (url.find('\0') != std::string::npos) {
    // libcurl reads the address as a C string: a NUL would cut it short into another address.
    transfer->done = true;
    // Already done and never added to the multi handle: the first head() reports this fault, not
    // get().
    transfer->result = CURLE_URL_MALFORMAT;
    transfer->early_fault = "the address contains a NUL character";
  } else {
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    if (curl_multi_add_handle(transfer->multi, curl) != CURLM_OK) {
      return std::unexpected(std::string("could not start a transfer"));
    }
    transfer->added = true;
  }
  return Stream(std::move(transfer));
}

std::expected<StreamHead, Stopped> Stream::head(Cancel& cancel, std::chrono::milliseconds quiet) {
  Transfer& t = *transfer_;
  if (auto stopped = t.wait(cancel, quiet, [&t] { return t.head_ready; })) return std::unexpected(*stopped);
  // A transfer that failed after its head still gives the head here; piece() reports the failure.
  if (!t.head_ready) {
    if (t.result != CURLE_OK) return std::unexpected(Stopped{Stopped::Why::Failed, t.failure_text()});
    t.take_head();  // an answer without a body
  }
  return StreamHead{t.status(), t.length};
}

std::expected<std::optional<std::string>, Stopped> Stream::piece(Cancel& cancel, std::chrono::milliseconds quiet) {
  Transfer& t = *transfer_;
  if (auto stopped = t.wait(cancel, quiet, [&t] { return !t.pending.empty(); })) return std::unexpected(*stopped);
  // Bytes go out before the result is looked at, so what arrived ahead of a failure is delivered
  // first and the failure comes with the next call.
  if (!t.pending.empty()) return std::optional<std::string>(std::exchange(t.pending, {}));
  if (t.result != CURLE_OK) return std::unexpected(Stopped{Stopped::Why::Failed, t.failure_text()});
  return std::optional<std::string>();
}

}  // namespace http
