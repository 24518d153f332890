/*
 * Runs update_install against a fake package tool and a restart callback that only records the
 * program it is given. Each test puts an installer into the manager's ready slot, on disk as well
 * or in memory alone, or leaves the slot empty. It then compares the tool runs, the hand-over in
 * the held record, the journal notes and the recorded restarts.
 */
#include <gtest/gtest.h>

#include "update/commands.hpp"
#include "update_fixture.hpp"

namespace fs = std::filesystem;
using test_support::finish;

namespace {

class UpdateInstallTest : public test_support::UpdateFixture {
 protected:
  // An installer ready in memory and, when `on_disk`, kept in the held-update folder.
  void ready(bool on_disk) {
    const std::string signature = sign_installer(installer_, "1.17.0");
    const std::vector<std::uint8_t> bytes(installer_.begin(), installer_.end());
    if (on_disk) {
      // ASSERT_TRUE returns from this helper alone; the calling test goes on, but is marked as
      // failed.
      ASSERT_TRUE(store_.keep("1.17.0", signature, feed_.base(), bytes));
    }
    manager_.lock()->ready =
        update::Ready{{"1.17.0", "1.16.2", std::nullopt, nullptr, signature, feed_.url("/setup.deb")},
                      update::installer_of(bytes)};
  }

  common::Result<nlohmann::ordered_json> install() {
    return finish(update::update_install(manager_, environment("deb"),
                                         [this](const fs::path& program) { restarted_.push_back(program); }));
  }

  // An empty result could mean no record or no hand-over. The expectation tells them apart by
  // failing the test when there is no record.
  std::optional<update::HandOver> handed_over() const {
    auto held = store_.manifest();
    EXPECT_TRUE(held && *held);
    return held && *held ? (*held)->handed_over : std::nullopt;
  }

  const std::string installer_ = "a package";
  // The folder comes from the base class, which is constructed before this member.
  update::UpdateManager manager_{held_folder_};
  std::vector<fs::path> restarted_;
};

const std::string kInstalling = "installing 1.17.0, on Restart in About: the installer starts the app again";

TEST_F(UpdateInstallTest, WithoutADownloadNothingHappens) {
  EXPECT_EQ(install().error(), "no update has been downloaded: run update_download first");
  EXPECT_FALSE(fs::exists(held_folder_));
  EXPECT_TRUE(runs().empty());
  EXPECT_TRUE(restarted_.empty());
}

TEST_F(UpdateInstallTest, AnInstalledUpdateRestartsTheProgram) {
  ready(true);
  auto answer = install();
  ASSERT_TRUE(answer) << answer.error();
  ASSERT_EQ(runs().size(), 1u);
  EXPECT_EQ(runs()[0].content, installer_);
  EXPECT_EQ(restarted_, std::vector<fs::path>{"/usr/bin/pellucor"});
  ASSERT_TRUE(handed_over());
  EXPECT_EQ(handed_over()->by, update::Moment::Restart);
  // Reading the notes empties the journal, so the whole list is compared in one go.
  EXPECT_EQ(notes(), std::vector<std::string>{kInstalling});
}

TEST_F(UpdateInstallTest, AFailedInstallIsTakenBack) {
  ready(true);
  // The tool still records its run and then returns this error, which must end up in both the
  // answer and the journal.
  tool_answer_ = std::unexpected(std::string("dpkg ended with status 1"));
  const std::string failure = "failed to install update 1.17.0: dpkg ended with status 1";
  EXPECT_EQ(install().error(), failure);
  EXPECT_FALSE(handed_over());
  EXPECT_EQ(notes(), (std::vector<std::string>{kInstalling, failure}));
  EXPECT_TRUE(restarted_.empty());
  EXPECT_TRUE(manager_.lock()->ready) << "ready for another try";

  // An empty value stands for success again, so the retry uses the installer still in the ready
  // slot.
  tool_answer_ = {};
  EXPECT_TRUE(install());
  EXPECT_EQ(restarted_.size(), 1u);
}

TEST_F(UpdateInstallTest, AnInstallerHeldOnlyInMemoryStillInstalls) {
  ready(false);
  ASSERT_TRUE(install());
  // Failing to record the hand-over is noted before the install note and does not stop the
  // install.
  EXPECT_EQ(notes(),
            (std::vector<std::string>{
                "could not record that the installer for 1.17.0 is being run: nothing is held on disk", kInstalling}));
  EXPECT_EQ(runs().size(), 1u);
  EXPECT_EQ(restarted_.size(), 1u);
}

}  // namespace
