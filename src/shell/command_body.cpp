#include "shell/command_body.hpp"

#include <array>
#include <memory>

#include <fmt/format.h>
#include <gio/gio.h>
#include <webkit2/webkit2.h>

namespace shell {

namespace {

constexpr std::string_view kLimitToken = "__PELLUCOR_ARGUMENT_LIMIT__";

struct BodyRead {
  GInputStream* stream = nullptr;
  std::string name;
  std::string body;
  std::array<char, kArgumentPieceBytes> piece{};
  std::function<void(std::expected<std::string, std::string>)> done;

  ~BodyRead() {
    if (stream) g_object_unref(stream);
  }
};

void read_piece(std::unique_ptr<BodyRead> read);

void on_piece(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<BodyRead> read(static_cast<BodyRead*>(data));
  GError* error = nullptr;
  gssize n = g_input_stream_read_finish(G_INPUT_STREAM(source), result, &error);
  if (n < 0) {
    std::string cause = error ? error->message : "unknown error";
    g_clear_error(&error);
    read->done(std::unexpected(fmt::format("Command {}: reading the arguments failed: {}", read->name, cause)));
    return;
  }
  if (n == 0) {
    read->done(std::move(read->body));
    return;
  }
  read->body.append(read->piece.data(), static_cast<std::size_t>(n));
  if (read->body.size() > kMaxArgumentBytes) {
    // What is left of the body stays unread; WebKit lets it go with the request.
    read->done(std::unexpected(arguments_too_large(read->name)));
    return;
  }
  read_piece(std::move(read));
}

void read_piece(std::unique_ptr<BodyRead> read) {
  // One byte past the ceiling is enough to tell that the body is too large.
  std::size_t wanted = std::min(read->piece.size(), kMaxArgumentBytes + 1 - read->body.size());
  GInputStream* stream = read->stream;
  void* buffer = read->piece.data();
  g_input_stream_read_async(stream, buffer, wanted, G_PRIORITY_DEFAULT, nullptr, on_piece, read.release());
}

}  // namespace

std::string arguments_too_large(std::string_view name) {
  return fmt::format("Command {}: the arguments are larger than {} bytes", name, kMaxArgumentBytes);
}

void read_command_body(WebKitURISchemeRequest* request, std::string_view name,
                       std::function<void(std::expected<std::string, std::string>)> done) {
  auto read = std::make_unique<BodyRead>();
  read->stream = webkit_uri_scheme_request_get_http_body(request);
  read->name = std::string(name);
  read->done = std::move(done);
  if (!read->stream) {
    read->done(std::string());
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
