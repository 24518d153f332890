#include "sstv/scheme.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "common/regular_file.hpp"
#include "common/utf8.hpp"
#include "sstv/folders.hpp"

namespace sstv {
namespace {

constexpr std::array<std::pair<std::string_view, std::string_view>, 7> kTypes = {{
    {"png", "image/png"},
    {"jpg", "image/jpeg"},
    {"jpeg", "image/jpeg"},
    {"gif", "image/gif"},
    {"webp", "image/webp"},
    {"bmp", "image/bmp"},
    {"wav", "audio/wav"},
}};

// Every page may read the answers, so a page's fetch sees a 404 as such rather than a failed
// request.
constexpr std::pair<const char*, const char*> kAnyPage{"Access-Control-Allow-Origin", "*"};

shell::SchemeResponse empty(int status) {
  shell::SchemeResponse response;
  response.status = status;
  response.mime.clear();
  return response;
}

shell::SchemeResponse not_found() {
  shell::SchemeResponse response = empty(404);
  response.headers = {kAnyPage};
  return response;
}

// The address's path: after the host, before any query; "/" when it has none.
std::string_view path_of(std::string_view uri) {
  if (auto scheme = uri.find("://"); scheme != std::string_view::npos) {
    uri.remove_prefix(scheme + 3);
    uri.remove_prefix(std::min(uri.find_first_of("/?#"), uri.size()));
  }
  uri = uri.substr(0, uri.find('?'));
  return uri.empty() ? std::string_view("/") : uri;
}

}  // namespace

std::string_view content_type(std::string_view file_name) {
  const auto dot = file_name.rfind('.');
  if (dot == std::string_view::npos || !common::is_utf8(file_name)) return "application/octet-stream";
  std::string extension(file_name.substr(dot + 1));
  std::ranges::transform(extension, extension.begin(), [](char c) { return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c; });
  for (const auto& [known, type] : kTypes) {
    if (extension == known) return type;
  }
  return "application/octet-stream";
}

shell::SchemeResponse serve(const std::filesystem::path* root, const shell::SchemeRequest& request) {
  if (!root) return empty(503);
  auto path = Folders::resolve(*root, path_of(request.uri));
  if (!path) return not_found();
  // Only a regular file of the folder itself: a planted link or FIFO answers 404 like a gap.
  auto file = common::open_regular_in_folder(*path);
  if (!file) return not_found();
  shell::SchemeResponse response;
  response.status = 200;
  response.mime = std::string(content_type(path->filename().string()));
  // Served from the opened file in pieces, off the main thread (webkit_scheme.cpp).
  response.file = std::make_shared<common::OwnedFd>(std::move(file->fd));
  response.file_length = static_cast<std::uint64_t>(file->info.st_size);
  // The type as a header too: a page's fetch reads the response's headers, not its MIME type.
  response.headers = {{"Content-Type", response.mime}, kAnyPage, {"Cache-Control", "no-store"}};
  return response;
}

}  // namespace sstv
