#include "shell/asset_protocol.hpp"

#include <charconv>
#include <optional>
#include <string>
#include <system_error>

#include <fmt/format.h>

#include "common/region_files.hpp"
#include "shell/mime.hpp"
#include "shell/origin.hpp"

namespace shell {

namespace {

struct Range {
  std::uint64_t first;
  std::uint64_t last;  // inclusive
};

std::optional<std::uint64_t> number(std::string_view text) {
  std::uint64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

// The first range of a "bytes=" header against a file of `size` bytes. Nothing when the
// header is absent or not understood (the whole file is served); `unsatisfiable` when it
// asks for bytes the file does not have.
std::optional<Range> parse_range(std::string_view header, std::uint64_t size, bool& unsatisfiable) {
  unsatisfiable = false;
  if (!header.starts_with("bytes=")) return std::nullopt;
  std::string_view spec = header.substr(6);
  spec = spec.substr(0, spec.find(','));
  while (!spec.empty() && spec.front() == ' ') spec.remove_prefix(1);
  while (!spec.empty() && spec.back() == ' ') spec.remove_suffix(1);
  auto dash = spec.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  auto from = spec.substr(0, dash);
  auto to = spec.substr(dash + 1);
  if (from.empty()) {
    auto suffix = number(to);
    if (!suffix) return std::nullopt;
    if (*suffix == 0 || size == 0) {
      unsatisfiable = true;
      return std::nullopt;
    }
    std::uint64_t n = std::min(*suffix, size);
    return Range{size - n, size - 1};
  }
  auto first = number(from);
  if (!first) return std::nullopt;
  std::uint64_t last = size == 0 ? 0 : size - 1;
  if (!to.empty()) {
    auto end = number(to);
    if (!end || *end < *first) return std::nullopt;
    last = std::min(*end, last);
  }
  if (*first >= size) {
    unsatisfiable = true;
    return std::nullopt;
  }
  return Range{*first, last};
}

// Whether `requested` names a file directly in `folder`: its parent is the folder, whatever
// links either path takes on the way (the region folder may itself be a link to another disk).
bool directly_in(const std::filesystem::path& folder, const std::filesystem::path& requested) {
  if (!requested.is_absolute() || requested.native().find('\0') != std::string::npos) return false;
  std::error_code error;
  auto parent = std::filesystem::canonical(requested.parent_path(), error);
  return !error && parent == folder;
}

void allow_app_origin(SchemeResponse& response) {
  response.headers.emplace_back("Access-Control-Allow-Origin", std::string(kAppOrigin));
  response.headers.emplace_back("Access-Control-Expose-Headers", "Content-Range, Accept-Ranges, Content-Length");
}

}  // namespace

SchemeResponse serve_scoped_file(const std::filesystem::path& allowed_folder, const SchemeRequest& request) {
  if (request.method == "OPTIONS") {
    SchemeResponse preflight = SchemeResponse::text(204, "");
    allow_app_origin(preflight);
    preflight.headers.emplace_back("Access-Control-Allow-Methods", "GET, HEAD");
    preflight.headers.emplace_back("Access-Control-Allow-Headers", "Range");
    return preflight;
  }
  auto refuse = [&](int status, std::string message) {
    SchemeResponse response = SchemeResponse::text(status, std::move(message));
    allow_app_origin(response);
    return response;
  };

  const std::filesystem::path requested =
      percent_decode(std::string_view(request.path).substr(request.path.starts_with('/') ? 1 : 0));
  std::error_code error;
  auto folder = std::filesystem::canonical(allowed_folder, error);
  if (error) return refuse(403, "asset protocol: the basemaps folder does not exist");
  const std::string name = requested.filename();
  if (!directly_in(folder, requested) || !common::region_id_of(name)) return refuse(403, std::string(kNotAllowed));
  // Opened as the region list opens it, without following a link at the name and never
  // waiting: a name swapped for a link or a FIFO since it was listed is refused, so only a
  // region file is ever served.
  auto opened = common::open_region_file(allowed_folder, name);
  if (!opened) return refuse(404, std::string(kNoRegion));
  const auto size = static_cast<std::uint64_t>(opened->file.info.st_size);

  SchemeResponse response;
  response.mime = std::string(mime_for_path(name));
  allow_app_origin(response);
  response.headers.emplace_back("Accept-Ranges", "bytes");

  bool unsatisfiable = false;
  auto range = parse_range(request.header("Range"), size, unsatisfiable);
  if (unsatisfiable) {
    SchemeResponse answer = refuse(416, "requested range not satisfiable");
    answer.headers.emplace_back("Content-Range", fmt::format("bytes */{}", size));
    return answer;
  }
  response.file = std::make_shared<common::OwnedFd>(std::move(opened->file.fd));
  response.file_length = size;
  if (!range) return response;
  response.file_offset = range->first;
  response.file_length = range->last - range->first + 1;
  response.status = 206;
  response.headers.emplace_back("Content-Range", fmt::format("bytes {}-{}/{}", range->first, range->last, size));
  return response;
}

}  // namespace shell
