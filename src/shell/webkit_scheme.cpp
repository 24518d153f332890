#include "shell/webkit_scheme.hpp"

#include <gio/gio.h>
#include <webkit2/webkit2.h>

#include "common/regular_file.hpp"
#include "shell/file_slice_stream.hpp"
#include "shell/paced_stream.hpp"

namespace shell {

SchemeRequest read_request(WebKitURISchemeRequest* request) {
  SchemeRequest out;
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  const char* path = webkit_uri_scheme_request_get_path(request);
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  out.uri = uri ? uri : "";
  out.path = path ? path : "/";
  out.method = method ? method : "GET";
  if (SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request)) {
    soup_message_headers_foreach(
        headers,
        [](const char* name, const char* value, gpointer data) {
          static_cast<SchemeRequest*>(data)->headers.emplace_back(name, value);
        },
        &out);
  }
  return out;
}

namespace {

// The stream of the response's file part, and its length.
GInputStream* file_stream(SchemeResponse& response, gint64& length) {
  length = static_cast<gint64>(response.file_length);
  return file_slice_stream_new(std::move(*response.file), response.file_offset, response.file_length);
}

// A stream over the pieces, each held by its owner (and the response's `held`) until the engine
// has read it: a buffer shared by many responses stays one buffer.
GInputStream* pieces_stream(Pieces pieces, const std::shared_ptr<void>& held, gint64& length) {
  struct Held {
    std::shared_ptr<const void> owner;
    std::shared_ptr<void> held;
  };
  GInputStream* stream = g_memory_input_stream_new();
  length = 0;
  for (auto& piece : pieces) {
    if (piece.bytes.empty()) continue;
    auto* data = new Held{std::move(piece.owner), held};
    GBytes* bytes = g_bytes_new_with_free_func(
        piece.bytes.data(), piece.bytes.size(), [](gpointer p) { delete static_cast<Held*>(p); }, data);
    length += static_cast<gint64>(piece.bytes.size());
    g_memory_input_stream_add_bytes(G_MEMORY_INPUT_STREAM(stream), bytes);
    g_bytes_unref(bytes);
  }
  return stream;
}

}  // namespace

void finish_request(WebKitURISchemeRequest* request, SchemeResponse response) {
  GInputStream* stream = nullptr;
  gint64 length = -1;
  if (response.file && response.file->get() >= 0 && response.body.empty() && response.pieces.empty()) {
    stream = file_stream(response, length);
  }
  if (!stream) {
    Pieces pieces = response.pieces.empty() ? own(std::move(response.body)) : std::move(response.pieces);
    stream = pieces_stream(std::move(pieces), response.held, length);
  }
  // Every answer is paced, the page's own calls' answers as well: a page that is slow to take
  // them would otherwise leave them all in the host's memory.
  if (WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request))
    stream = paced_stream_new(stream, view, length);
  WebKitURISchemeResponse* answer = webkit_uri_scheme_response_new(stream, length);
  webkit_uri_scheme_response_set_status(answer, static_cast<guint>(response.status), nullptr);
  if (!response.mime.empty()) webkit_uri_scheme_response_set_content_type(answer, response.mime.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : response.headers) soup_message_headers_append(headers, name.c_str(), value.c_str());
  webkit_uri_scheme_response_set_http_headers(answer, headers);
  webkit_uri_scheme_request_finish_with_response(request, answer);
  g_object_unref(answer);
  g_object_unref(stream);
}

}  // namespace shell
