#pragma once
// A bundle manager over a scratch folder, with signed bundles made in the test and the
// journal's notes at hand.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "bundle/manager.hpp"
#include "scratch_dir.hpp"
#include "test_signer.hpp"

namespace test_support {

inline const std::string kHost(64, 'f');
inline const std::string kFloorId(64, 'b');
inline constexpr std::uint64_t kFloorBuilt = 1000;

// A signed archive with its manifest and index page, not yet kept anywhere.
struct SignedBundle {
  std::string id;
  std::string fingerprint;
  std::uint64_t built;
  std::vector<std::uint8_t> zip;
  std::string signature;

  // Its record as a finished download leaves it.
  bundle::Record record(std::string feed = "") const;
};

// The id is 64 times `fill`.
SignedBundle signed_bundle(const TestKey& key, char fill, std::uint64_t built, const std::string& fingerprint = kHost);

class BundleFixture : public ::testing::Test {
 protected:
  BundleFixture();
  void SetUp() override { ::testing::internal::CaptureStderr(); }
  void TearDown() override { ::testing::internal::GetCapturedStderr(); }

  // Keeps the archive in the bundle folder and answers its record.
  bundle::Record keep(const SignedBundle& bundle, std::string feed = "") const;
  void write(const bundle::BundleState& state) const;
  bundle::BundleState on_disk() const;
  std::vector<std::string> notes() const;
  // The id of the bundle the slot serves, or "built-in".
  std::string served() const;
  std::vector<std::string> files() const;

  ScratchDir dir_;
  std::filesystem::path held_folder_ = dir_ / "update";
  TestKey key_ = TestKey::generate();
  std::shared_ptr<bundle::Slot> slot_ = std::make_shared<bundle::Slot>();
  std::shared_ptr<bundle::BundleManager> manager_;
};

}  // namespace test_support
