/*
 * Runs the update check against a local feed server and looks at what it leaves behind: the
 * answer, the manager's ready installer and remembered feed, the copy held on disk, and the notes.
 * A test seeds the manager's memory, the disk store or both, sets the feed's route, and only then
 * calls check. The manager works on the same held folder as the store, so a manager built after
 * the store has kept a copy stands for a restarted program. Reading the notes also empties them,
 * so each reading covers what happened since the one before.
 */
#include <gtest/gtest.h>

#include "update/commands.hpp"
#include "update_fixture.hpp"

namespace fs = std::filesystem;
using test_support::FeedServer;
using test_support::kUpdatePath;
using test_support::Route;
using test_support::write_file;

namespace {

std::vector<std::uint8_t> bytes_of(const std::string& text) { return {text.begin(), text.end()}; }

class UpdateCheckTest : public test_support::UpdateFixture {
 protected:
  const std::string installer_ = std::string(5000, 'i');
  // Computed from installer_, which must therefore stay declared above it: members are initialised
  // in the order of their declaration.
  const std::string signature_ = sign_installer(installer_, "1.17.0");

  update::UpdateRecord record(const std::string& signature) const {
    return {"1.17.0", "1.16.2", std::nullopt, nullptr, signature, feed_.url("/setup.deb")};
  }
  // A failed ASSERT returns from this helper only; the test that called it carries on.
  void hold_on_disk() { ASSERT_TRUE(store_.keep("1.17.0", signature_, feed_.base(), bytes_of(installer_))); }
  bool held_on_disk() const { return fs::exists(store_.manifest_path()); }
};

// An installer is made ready beforehand, so that a check which fails can be seen to leave it
// alone.
TEST_F(UpdateCheckTest, BadFeedsChangeNothing) {
  FeedServer plain(FeedServer::Scheme::Http);
  // A base ending in /moved reaches the feed over https and is then sent on to plain http. The
  // check must fail at that second step.
  feed_.route("/moved" + kUpdatePath, {302, "", {{"Location", plain.url(kUpdatePath)}}});
  update::UpdateManager manager(held_folder_);
  manager.lock()->ready = update::Ready{record(signature_), update::installer_of(bytes_of(installer_))};
  struct Case {
    std::string base;
    std::string error;  // a prefix
  };
  const Case cases[] = {
      {feed_.base() + "/?x", "update feed base URL must not carry a query or fragment: \"" + feed_.base() + "/?x\""},
      {"ftp://feed.example.org",
       "update feed base URL must start with https:// or http://: \"ftp://feed.example.org\""},
      {plain.base(), "update feed " + plain.base() +
                         "/api/desktop/update/{{target}}/{{arch}}/{{current_version}}?bundle={{bundle_type}} refused: "
                         "the updater speaks to its feed over https only"},
      {" " + feed_.base() + "/moved ",
       "update check against " + feed_.base() + "/moved failed: Protocol \"http\" not supported"},
  };
  for (const auto& c : cases) {
    auto answer = check(manager, c.base);
    ASSERT_FALSE(answer) << c.base;
    EXPECT_TRUE(answer.error().starts_with(c.error)) << answer.error();
  }
  EXPECT_EQ(feed_.requests().size(), 1u);  // only the one that was moved
  // Two cases point at the plain server, one directly and one through the redirect, and neither
  // may get as far as a request.
  EXPECT_TRUE(plain.requests().empty());
  EXPECT_TRUE(manager.lock()->ready);
  // A check that succeeds records its base here, so an empty feed shows that a failed one records
  // nothing.
  EXPECT_FALSE(manager.lock()->feed);
  EXPECT_TRUE(notes().empty());
}

TEST_F(UpdateCheckTest, NothingNewerDropsTheReadyInstaller) {
  const std::string dropped = "dropped the held update 1.17.0: the feed no longer offers it";
  struct Case {
    const char* name;
    bool in_memory, on_disk;
  };
  const Case cases[] = {{"in memory", true, false}, {"on disk", false, true}, {"both", true, true}};
  for (const auto& c : cases) {
    // Built before the copy is put on disk, so the check itself has to find that copy; the
    // constructor had nothing to see.
    update::UpdateManager manager(held_folder_);
    if (c.in_memory) manager.lock()->ready = update::Ready{record(signature_), update::installer_of(bytes_of(installer_))};
    if (c.on_disk) hold_on_disk();
    feed_.route(kUpdatePath, {204, ""});
    auto answer = check(manager, feed_.base() + "/ ");
    ASSERT_TRUE(answer) << c.name << ": " << answer.error();
    EXPECT_EQ(*answer, nullptr) << c.name;
    EXPECT_FALSE(manager.lock()->ready) << c.name;
    EXPECT_FALSE(manager.lock()->offer) << c.name;
    // The base was passed with a slash and a space at its end: the space is gone from what is
    // remembered, the slash stays.
    EXPECT_EQ(manager.lock()->feed, feed_.base() + "/") << c.name;
    EXPECT_FALSE(held_on_disk()) << c.name;
    EXPECT_EQ(notes(), std::vector<std::string>{dropped}) << c.name;  // one note per check
  }
}

TEST_F(UpdateCheckTest, ACopyFromAnEarlierRunIsPickedUpOrDropped) {
  const std::string picked =
      "1.17.0 was downloaded before this start and is still what the feed offers: picked up "
      "from disk, nothing downloaded again";
  struct Case {
    const char* name;
    std::string held_json;  // written over the kept record when not empty
    std::string installer;  // written over the kept installer when not empty
    std::string offered_signature;
    bool held;
    std::string note;
  };
  // Each bad copy gets past the test before it. The new signature covers the same bytes but is
  // made with "1.17.0 ", one space more, so the version alone would still match. The truncated
  // copy has 5000 - 1 = 4999 bytes and is caught by its length; the swapped one has all 5000, so
  // only the signature gives it away. A lone "{" is not complete JSON, hence the unknown version
  // in its note.
  const Case cases[] = {
      {"the same build", "", "", signature_, true, picked},
      {"a new signature for the same version", "", "", sign_installer(installer_, "1.17.0 "), false,
       "dropped the held update 1.17.0: the feed now offers 1.17.0"},
      {"a truncated copy", "", installer_.substr(1), signature_, false,
       "dropped the held update 1.17.0: the installer is 4999 bytes, not the 5000 that were downloaded"},
      {"a swapped copy", "", std::string(5000, 'x'), signature_, false,
       "dropped the held update 1.17.0: the signature does not match the installer: "},
      {"an unreadable record", "{", "", signature_, false,
       "dropped the held update of unknown version: its record could not be read ("},
  };
  for (const auto& c : cases) {
    hold_on_disk();
    if (!c.held_json.empty()) write_file(store_.manifest_path(), c.held_json);
    if (!c.installer.empty()) write_file(store_.installer_path(), c.installer);
    update::UpdateManager manager(held_folder_);  // as after a restart
    feed_.route(kUpdatePath, {200, offer_json("1.17.0", c.offered_signature)});

    auto answer = check(manager);
    ASSERT_TRUE(answer) << c.name << ": " << answer.error();
    EXPECT_EQ((*answer)["held"], c.held) << c.name;
    EXPECT_EQ((*answer)["version"], "1.17.0") << c.name;
    EXPECT_EQ((*answer)["date"], "2026-01-02T03:04:05Z") << c.name;
    // Kept in a local because a second call would find the notes already taken.
    auto taken = notes();
    ASSERT_EQ(taken.size(), 1u) << c.name;
    EXPECT_TRUE(taken[0].starts_with(c.note)) << c.name << ": " << taken[0];
    EXPECT_EQ(held_on_disk(), c.held) << c.name;
    // The lock is a temporary that ends with this statement; the lines below work on a copy.
    auto ready = manager.lock()->ready;
    EXPECT_EQ(ready.has_value(), c.held) << c.name;
    if (ready) {
      EXPECT_EQ(*ready->bytes, bytes_of(installer_)) << c.name;
    }

    // Asked again, the feed says the same: nothing more happens.
    auto again = check(manager);
    ASSERT_TRUE(again) << c.name;
    EXPECT_EQ((*again)["held"], c.held) << c.name;
    EXPECT_TRUE(notes().empty()) << c.name;
    // The case that is picked up leaves its copy on disk, which the next case must not inherit.
    store_.clear();
  }
}

}  // namespace
