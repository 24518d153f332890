#include "shell/command_body.hpp"

#include <algorithm>
#include <deque>
#include <memory>

#include <fmt/format.h>
#include <gio/gio.h>
#include <webkit2/webkit2.h>

namespace shell {

namespace {

constexpr std::string_view kLimitToken = "__PELLUCOR_ARGUMENT_LIMIT__";
// What any body may read at once, beside the large one being read: most bodies end within it.
constexpr std::size_t kSmallBodyBytes = 64 * 1024;

struct BodyRead {
  GInputStream* stream = nullptr;
  std::string name;
  std::string body;
  std::size_t read = 0;  // bytes of `body` read so far; the rest is room for the next piece
  bool large = false;    // read past kSmallBodyBytes: holds the turn of the large reads
  common::CallBytes* budget = nullptr;
  std::shared_ptr<common::CallBytes::Share> held;
  std::function<void(std::expected<std::string, std::string>)> done;

  ~BodyRead() {
    if (stream) g_object_unref(stream);
  }
};

void read_piece(std::unique_ptr<BodyRead> read);

// Bodies larger than kSmallBodyBytes are read one after another, in the order they grew past
// it: the budget then fills with whole bodies, so a body that does not fit is refused alone,
// instead of several half-read ones each taking a part of the room and none getting through.
// Small bodies are read meanwhile. Main thread only.
struct LargeReads {
  bool busy = false;
  std::deque<std::unique_ptr<BodyRead>> waiting;
};

LargeReads& large_reads() {
  static LargeReads reads;
  return reads;
}

// Ends the read with `result`; a large read hands its turn on.
void finish(std::unique_ptr<BodyRead> read, std::expected<std::string, std::string> result) {
  const bool large = read->large;
  auto done = std::move(read->done);
  read.reset();
  done(std::move(result));
  if (!large) return;
  LargeReads& reads = large_reads();
  reads.busy = false;
  if (reads.waiting.empty()) return;
  auto next = std::move(reads.waiting.front());
  reads.waiting.pop_front();
  read_piece(std::move(next));
}

void on_piece(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<BodyRead> read(static_cast<BodyRead*>(data));
  GError* error = nullptr;
  gssize n = g_input_stream_read_finish(G_INPUT_STREAM(source), result, &error);
  if (n < 0) {
    std::string cause = error ? error->message : "unknown error";
    g_clear_error(&error);
    std::string name = read->name;
    finish(std::move(read), std::unexpected(fmt::format("Command {}: reading the arguments failed: {}", name, cause)));
    return;
  }
  read->read += static_cast<std::size_t>(n);
  if (n == 0) {
    read->body.resize(read->read);
    if (!read->large) {
      // A small body gives its spare room back; a large one is parsed and let go soon.
      read->body.shrink_to_fit();
      read->held->shrink_to(read->body.capacity());
    }
    std::string body = std::move(read->body);
    finish(std::move(read), std::move(body));
    return;
  }
  if (read->read > kMaxArgumentBytes) {
    // What is left of the body stays unread; WebKit lets it go with the request.
    std::string name = read->name;
    finish(std::move(read), std::unexpected(arguments_too_large(name)));
    return;
  }
  read_piece(std::move(read));
}

void read_piece(std::unique_ptr<BodyRead> read) {
  // One byte past the ceiling is enough to tell that the body is too large.
  const std::size_t wanted =
      std::min({read->read < kSmallBodyBytes ? kSmallBodyBytes - read->read : kArgumentPieceBytes,
                kMaxArgumentBytes + 1 - read->read});
  const std::size_t needed = read->read + wanted;
  if (needed > kSmallBodyBytes && !read->large) {
    LargeReads& reads = large_reads();
    read->large = true;
    if (reads.busy) {
      reads.waiting.push_back(std::move(read));
      return;
    }
    reads.busy = true;
  }
  if (read->body.size() < needed) {
    // The body's room grows by doublings, so a large body is copied a few times, not once per
    // piece; the room is what the host holds, so the room is what is counted, before it is taken.
    common::CallBytes::Share& held = *read->held;
    auto room_for = [&](std::size_t room) { return room <= held.size() || read->budget->grow(held, room - held.size()); };
    std::size_t room = std::min(std::max(needed, 2 * read->body.size()), kMaxArgumentBytes + 1);
    if (!room_for(room)) room = needed;
    if (!room_for(room)) {
      std::string name = read->name;
      std::size_t limit = read->budget->limit();
      finish(std::move(read), std::unexpected(arguments_over_budget(name, limit)));
      return;
    }
    read->body.resize(room);
  }
  GInputStream* stream = read->stream;
  void* buffer = read->body.data() + read->read;
  g_input_stream_read_async(stream, buffer, wanted, G_PRIORITY_DEFAULT, nullptr, on_piece, read.release());
}

}  // namespace

std::string arguments_too_large(std::string_view name) {
  return fmt::format("Command {}: the arguments are larger than {} bytes", name, kMaxArgumentBytes);
}

std::string arguments_over_budget(std::string_view name, std::size_t limit) {
  return fmt::format(
      "Command {}: the arguments of the calls under way would pass {} bytes, the most the host holds at once; call "
      "again once they have answered",
      name, limit);
}

void read_command_body(WebKitURISchemeRequest* request, std::string_view name, common::CallBytes& budget,
                       std::shared_ptr<common::CallBytes::Share> held,
                       std::function<void(std::expected<std::string, std::string>)> done) {
  auto read = std::make_unique<BodyRead>();
  read->stream = webkit_uri_scheme_request_get_http_body(request);
  read->name = std::string(name);
  read->budget = &budget;
  read->held = std::move(held);
  read->done = std::move(done);
  if (!read->stream) {
    finish(std::move(read), std::string());
    return;
  }
  read_piece(std::move(read));
}

std::string with_argument_limit(std::string_view script) {
  std::string out(script);
  const std::string limit = std::to_string(kMaxArgumentBytes);
  for (auto at = out.find(kLimitToken); at != std::string::npos; at = out.find(kLimitToken, at + limit.size())) {
    out.replace(at, kLimitToken.size(), limit);
  }
  return out;
}

}  // namespace shell
