/*
 * Makes signed bundle archives in memory and gives tests a manager whose disk, slot and journal
 * they can look into. A bundle from `signed_bundle` reaches the folder through `keep`, which
 * answers the record a test places in a state and saves with `write`. Afterwards `on_disk`,
 * `files` and `notes` read back what the code under test left in the folder, while `served` asks
 * the slot, which can differ from the record.
 */
#include "bundle_fixture.hpp"

#include <set>

#include "journal/journal.hpp"
#include "zip_maker.hpp"

namespace test_support {

bundle::Record SignedBundle::record(std::string feed) const {
  // The size is counted from the archive and the notes stay empty, so a test that offers notes
  // adds them to the record it expects.
  return bundle::Record{id, fingerprint, built, signature, zip.size(), std::nullopt, std::move(feed), false, 0};
}

SignedBundle signed_bundle(const TestKey& key, char fill, std::uint64_t built, const std::string& fingerprint) {
  std::string id(64, fill);
  auto zip = make_zip({
      {"bundle.json",
       R"({"id":")" + id + R"(","fingerprint":")" + fingerprint + R"(","built":)" + std::to_string(built) + "}", false},
      {"index.html", "<html><head></head><body>bundle " + id.substr(0, 1) + "</body></html>", false},
  });
  // The signature covers the finished zip bytes, so it is made before the move below empties
  // `zip`.
  auto signature = key.sign(text_of(zip));
  return SignedBundle{id, fingerprint, built, std::move(zip), std::move(signature)};
}

BundleFixture::BundleFixture() {
  slot_->set_floor({kFloorId, kFloorBuilt});
  manager_ = std::make_shared<bundle::BundleManager>(held_folder_, key_.public_key_text(), kHost, slot_,
                                                     std::chrono::seconds(1));
}

bundle::Record BundleFixture::keep(const SignedBundle& bundle, std::string feed) const {
  EXPECT_TRUE(manager_->store().save_archive(bundle.id, bundle.zip));
  return bundle.record(std::move(feed));
}

void BundleFixture::write(const bundle::BundleState& state) const { EXPECT_TRUE(manager_->store().write(state)); }

bundle::BundleState BundleFixture::on_disk() const {
  auto state = manager_->store().state();
  EXPECT_TRUE(state) << state.error();
  return state ? *state : bundle::BundleState{};
}

std::vector<std::string> BundleFixture::notes() const {
  std::vector<std::string> texts;
  // Taking the entries also removes them, so a second call answers only what was noted in between.
  // Tests call this just to drop notes from their setup.
  for (auto& entry : journal::Journal(held_folder_).take()) texts.push_back(entry["text"]);
  return texts;
}

std::string BundleFixture::served() const {
  auto loaded = slot_->current();
  return loaded ? loaded->manifest().id : "built-in";
}

std::vector<std::string> BundleFixture::files() const {
  // A directory is listed in no fixed order; the set sorts the names so that tests can compare
  // whole lists.
  std::set<std::string> names;
  for (auto& entry : std::filesystem::directory_iterator(manager_->store().folder())) {
    names.insert(entry.path().filename().string());
  }
  return {names.begin(), names.end()};
}

}  // namespace test_support
