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

}  // namespace

// Adds pieces to a body as they are read.
struct BodyPieces {
  // Room for `n` more bytes at the body's end, uninitialised: the read writes it first.
  static char* room(CommandBody& body, std::size_t n) {
    body.pieces_.push_back({std::unique_ptr<char[]>(new char[n]), 0});
    return body.pieces_.back().bytes.get();
  }
  // The last piece's room took `n` bytes; an empty one (the end) goes.
  static void wrote(CommandBody& body, std::size_t n) {
    if (n == 0) {
      body.pieces_.pop_back();
      return;
    }
    body.pieces_.back().size = n;
    body.size_ += n;
  }
};

std::string CommandBody::join() && {
  std::string text;
  text.reserve(size_);
  for (auto& piece : pieces_) {
    text.append(piece.bytes.get(), piece.size);
    piece.bytes.reset();
  }
  pieces_.clear();
  size_ = 0;
  return text;
}

namespace {

struct BodyRead {
  GInputStream* stream = nullptr;
  std::string name;
  CommandBody body;
  std::size_t room = 0;  // bytes the pieces take, read or not
  std::size_t last = 0;  // the room of the last piece
  bool large = false;    // read past kSmallArgumentBytes: holds the turn of the large reads
  common::CallBytes* budget = nullptr;
  std::shared_ptr<common::CallBytes::Share> held;
  std::function<void(std::expected<CommandBody, std::string>)> done;

  ~BodyRead() {
    if (stream) g_object_unref(stream);
  }
};

void read_piece(std::unique_ptr<BodyRead> read);

// Bodies larger than kSmallArgumentBytes are read one after another, in the order they grew past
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
void finish(std::unique_ptr<BodyRead> read, std::expected<CommandBody, std::string> result) {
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
  BodyPieces::wrote(read->body, static_cast<std::size_t>(n));
  if (n == 0) {
    // The room of the last read, which found the end, goes back; a small body is joined into a
    // text of its own size on this turn of the main loop, so it counts that size alone.
    read->room -= read->last;
    read->held->shrink_to(read->large ? read->room : read->body.size());
    CommandBody body = std::move(read->body);
    finish(std::move(read), std::move(body));
    return;
  }
  if (read->body.size() > kMaxArgumentBytes) {
    // What is left of the body stays unread; WebKit lets it go with the request.
    std::string name = read->name;
    finish(std::move(read), std::unexpected(arguments_too_large(name)));
    return;
  }
  read_piece(std::move(read));
}

void read_piece(std::unique_ptr<BodyRead> read) {
  const std::size_t got = read->body.size();
  // One byte past the ceiling is enough to tell that the body is too large.
  const std::size_t wanted = std::min(got < kSmallArgumentBytes ? kSmallArgumentBytes - got : kArgumentPieceBytes,
                                      kMaxArgumentBytes + 1 - got);
  if (got + wanted > kSmallArgumentBytes && !read->large) {
    LargeReads& reads = large_reads();
    read->large = true;
    if (reads.busy) {
      reads.waiting.push_back(std::move(read));
      return;
    }
    reads.busy = true;
  }
  // Each piece is counted before it is taken, so that the arguments of all calls never pass the
  // budget.
  if (!read->budget->grow(*read->held, wanted)) {
    std::string name = read->name;
    std::size_t limit = read->budget->limit();
    finish(std::move(read), std::unexpected(arguments_over_budget(name, limit)));
    return;
  }
  read->room += wanted;
  read->last = wanted;
  GInputStream* stream = read->stream;
  void* buffer = BodyPieces::room(read->body, wanted);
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
                       std::function<void(std::expected<CommandBody, std::string>)> done) {
  auto read = std::make_unique<BodyRead>();
  read->stream = webkit_uri_scheme_request_get_http_body(request);
  read->name = std::string(name);
  read->budget = &budget;
  read->held = std::move(held);
  read->done = std::move(done);
  if (!read->stream) {
    finish(std::move(read), CommandBody());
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
