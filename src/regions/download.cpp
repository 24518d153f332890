#include "regions/download.hpp"

#include <fmt/format.h>

#include "http/stream.hpp"
#include "regions/disk_room.hpp"
#include "regions/name.hpp"
#include "regions/part_file.hpp"
#include "update/throttle.hpp"

namespace regions {
namespace {

namespace fs = std::filesystem;
using common::Result;

constexpr std::string_view kDownloading = "download";

// The file name held for this download, so that no other download writes its part file.
class Claim {
 public:
  Claim(RegionManager& manager, std::string file_name)
      : manager_(manager), file_name_(std::move(file_name)), held_(manager.claim(file_name_)) {}
  ~Claim() {
    if (held_) manager_.release(file_name_);
  }
  Claim(const Claim&) = delete;
  Claim& operator=(const Claim&) = delete;
  bool held() const { return held_; }

 private:
  RegionManager& manager_;
  std::string file_name_;
  bool held_;
};

std::string stop_text(const http::Stopped& stopped, std::chrono::milliseconds quiet, const std::string& failed) {
  switch (stopped.why) {
    case http::Stopped::Why::Cancelled: return "canceled";
    case http::Stopped::Why::Quiet:
      return fmt::format("the connection went quiet: nothing arrived for {} seconds",
                         std::chrono::duration_cast<std::chrono::seconds>(quiet).count());
    case http::Stopped::Why::Failed: break;
  }
  return failed;
}

Result<RegionFile> download_region(RegionManager& manager, http::Cancel& cancel, const DownloadRequest& request,
                                   const std::function<void(const Progress&)>& progress) {
  auto name = region_name(request.file_name);
  if (!name) return std::unexpected(name.error());
  const fs::path destination = manager.dir() / name->file_name;
  if (something_at(destination)) return std::unexpected(std::string("exists"));
  Claim claim(manager, name->file_name);
  if (!claim.held()) return std::unexpected(std::string("exists"));
  if (auto made = manager.ensure_dir(); !made) return std::unexpected(made.error());
  PartFile part(manager.dir() / fmt::format("{}.part", name->file_name));

  const DownloadSettings& settings = manager.download_settings();
  const auto too_large = [&] { return std::unexpected(larger_than_a_region(kDownloading, settings.largest)); };
  DiskRoom room(kDownloading, manager.dir(), settings.free_margin, settings.free_space);
  // A size known to be too large, or to leave too little room, is refused: that given by the
  // page before the request goes out (a server that never answers cannot hold it up), that
  // announced by the server once it is.
  const auto refused_size = [&](std::uint64_t known) -> Result<void> {
    if (known > settings.largest) return too_large();
    return room.fits(known);
  };
  const std::uint64_t expected = request.expected_bytes;
  if (expected != 0) {
    if (auto fits = refused_size(expected); !fits) return std::unexpected(fits.error());
  }
  auto stream = http::Stream::get({settings.connection, settings.max_redirects}, request.url);
  if (!stream) return std::unexpected(fmt::format("failed to create the HTTP client: {}", stream.error()));

  auto head = stream->head(cancel, settings.quiet);
  if (!head) {
    return std::unexpected(
        stop_text(head.error(), settings.quiet, fmt::format("failed to request {}: {}", request.url, head.error().text)));
  }
  if (head->status < 200 || head->status > 299) return std::unexpected(fmt::format("HTTP {}", head->status));

  // A body that cannot come out at the expected size is not fetched at all, and one that runs
  // past it is stopped there (curl itself never hands over more than an announced length).
  if (expected != 0 && head->length && *head->length != expected) return std::unexpected(std::string("size mismatch"));
  const std::uint64_t total = head->length.value_or(0);
  // None announced (0): there must be room for anything at all.
  if (expected == 0) {
    if (auto fits = refused_size(total); !fits) return std::unexpected(fits.error());
  }
  if (auto created = part.create(); !created) return std::unexpected(created.error());
  std::uint64_t received = 0;
  update::Throttle throttle;
  throttle.due(update::Throttle::Clock::now());
  progress({request.id, 0, total});

  for (;;) {
    auto piece = stream->piece(cancel, settings.quiet);
    if (!piece) {
      return std::unexpected(
          stop_text(piece.error(), settings.quiet, fmt::format("download failed: {}", piece.error().text)));
    }
    if (!*piece) break;
    if (expected != 0 && received + (*piece)->size() > expected) return std::unexpected(std::string("size mismatch"));
    if (received + (*piece)->size() > settings.largest) return too_large();
    if (auto taken = room.take((*piece)->size()); !taken) return std::unexpected(taken.error());
    if (auto written = part.write(**piece); !written) return std::unexpected(written.error());
    received += (*piece)->size();
    if (throttle.due(update::Throttle::Clock::now())) progress({request.id, received, total});
  }
  if (auto closed = part.close(); !closed) return std::unexpected(closed.error());

  if (expected != 0 && received != expected) {
    return std::unexpected(std::string("size mismatch"));
  }
  auto measured = measure_part(part.path());
  if (!measured) return std::unexpected(std::string("invalid"));
  if (auto moved = part.move_to(destination); !moved) return std::unexpected(moved.error());
  progress({request.id, received, total});
  return RegionFile{name->id, name->file_name, measured->bytes, measured->header};
}

}  // namespace

nlohmann::ordered_json to_json(const Progress& progress) {
  nlohmann::ordered_json out;
  out["id"] = progress.id;
  out["received"] = progress.received;
  out["total"] = progress.total;
  return out;
}

runtime::Task<Result<RegionFile>> download(RegionManager& manager, DownloadRequest request,
                                           std::function<void(const Progress&)> progress) {
  const Registered registered = manager.start(request.id);
  auto turn = co_await manager.turns().wait_turn(registered.waiting);
  Result<RegionFile> region = std::unexpected(std::string("canceled"));
  if (!registered.cancel->cancelled()) {
    // Named, not temporaries of the co_await expression: GCC 12 may destroy those twice.
    std::function<Result<RegionFile>()> work = [&manager, cancel = registered.cancel, request, progress] {
      return download_region(manager, *cancel, request, progress);
    };
    std::string word = "downloading the region";
    region = co_await runtime::spawn_blocking<RegionFile>(std::move(word), std::move(work));
  }
  manager.finish(request.id, registered);
  co_return region;
}

}  // namespace regions
