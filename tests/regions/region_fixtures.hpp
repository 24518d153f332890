#pragma once
// Region files for tests: the 127-byte header fixtures of tests/fixtures/pmtiles with tile
// bytes after them.

#include <string>

#include "scratch_dir.hpp"

namespace test_support {

inline std::string pmtiles_fixture(const std::string& name) {
  return read_file(std::string(PELLUCOR_SOURCE_DIR) + "/tests/fixtures/pmtiles/" + name);
}

// A version 3 header followed by `tiles`.
inline std::string region_bytes(const std::string& tiles = "tile bytes") { return pmtiles_fixture("v3-header.bin") + tiles; }

}  // namespace test_support
