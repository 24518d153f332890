#pragma once
// A map region fetched from an address the page gives: streamed into a part file next to its
// final name, checked, then moved into place.

#include <cstdint>
#include <functional>
#include <string>

#include <nlohmann/json.hpp>

#include "common/result.hpp"
#include "regions/manager.hpp"
#include "regions/region_file.hpp"
#include "runtime/runtime.hpp"

namespace regions {

struct DownloadRequest {
  std::string id;         // the page's handle: cancelling and progress
  std::string file_name;  // the region's name, made a region id by region_name
  std::string url;
  std::uint64_t expected_bytes = 0;  // 0: unknown, no size check
};

struct Progress {
  std::string id;
  std::uint64_t received = 0;
  std::uint64_t total = 0;  // the announced length, 0 when unknown
};

// {id, received, total}, the payload of "region-progress".
nlohmann::ordered_json to_json(const Progress& progress);

// Registers the download for cancelling, waits for its turn among the downloads and imports
// under way (holding no thread), runs it on the blocking pool and unregisters it. Progress is
// reported from the download's thread once it has its answer's head at 0, then at most every
// 250 ms, then once more at the end; none while it waits. Cancelled while waiting: "canceled".
runtime::Task<common::Result<RegionFile>> download(RegionManager& manager, DownloadRequest request,
                                                   std::function<void(const Progress&)> progress);

}  // namespace regions
