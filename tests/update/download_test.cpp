/*
 * Takes an update from check to download against a local feed server, and compares what ends up in
 * memory, on disk, in the progress events and in the notes. A check has to come first, because a
 * download fetches the offer that the last check left in the manager, and both go through the
 * fixture's one manager. The last two tests use a second thread to place a check inside a running
 * download: first while the installer is still being sent, then while it is being written to disk.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "update/commands.hpp"
#include "update_fixture.hpp"

namespace fs = std::filesystem;
using test_support::EventLog;
using test_support::FeedServer;
using test_support::finish;
using test_support::kUpdatePath;
using test_support::read_file;
using test_support::Route;

namespace {

class UpdateDownloadTest : public test_support::UpdateFixture {
 protected:
  // These routes are the good case. A test that needs another answer sets the same path again,
  // which replaces the route.
  void SetUp() override {
    UpdateFixture::SetUp();
    feed_.route(kUpdatePath, {200, offer_json("1.17.0", signature_)});
    feed_.route("/setup.deb", {200, installer_});
  }

  // Returns only when the download has ended, so whatever has to happen meanwhile needs a thread
  // or the manager's hook.
  common::Result<nlohmann::ordered_json> download(EventLog& log) {
    return finish(update::update_download(manager_, config_, environment(), log.emit()));
  }
  // Passes for a 204 as well: a check that finds nothing newer is still a success.
  void checked() { ASSERT_TRUE(check(manager_)); }

  // The expected notes spell this size out as 300000 bytes, so the two change together. The
  // signature below is computed from this member and must stay after it.
  const std::string installer_ = std::string(300'000, 'i');
  const std::string signature_ = sign_installer(installer_, "1.17.0");
  update::UpdateManager manager_{held_folder_};
};

TEST_F(UpdateDownloadTest, DownloadsKeepsAndMakesTheInstallerReady) {
  EventLog log;
  EXPECT_EQ(download(log).error(), "no update to download: the last update_check found none, or none has run");
  checked();
  // Empties the notes, so that the comparison further down sees the download's note alone.
  notes();

  auto answer = download(log);
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(*answer, nullptr);
  auto events = log.events();
  ASSERT_GE(events.size(), 2u);
  for (const auto& e : events) {
    EXPECT_EQ(e.name, "update-progress");
    EXPECT_EQ(e.payload["total"], installer_.size());
  }
  EXPECT_EQ(events.back().payload["received"], installer_.size());

  auto held = store_.manifest();
  // Two questions: whether the record could be read, and whether there is one at all.
  ASSERT_TRUE(held && *held);
  EXPECT_EQ((*held)->version, "1.17.0");
  EXPECT_EQ((*held)->signature, signature_);
  EXPECT_EQ((*held)->feed, feed_.base());
  EXPECT_EQ((*held)->size, installer_.size());
  EXPECT_EQ(read_file(store_.installer_path()), installer_);
  EXPECT_EQ(notes(), std::vector<std::string>{"1.17.0 downloaded and verified (300000 bytes), and kept on disk: it is "
                                              "installed at the next start, on Restart in About or on tray Quit"});
  EXPECT_EQ((*update::update_held(manager_))["held"], true);

  // The same offer again: already ready, nothing is fetched.
  feed_.forget_requests();
  EventLog again;
  EXPECT_EQ(*download(again), nullptr);
  EXPECT_TRUE(again.events().empty());
  EXPECT_TRUE(feed_.requests().empty());

  // A check that finds nothing leaves nothing to download.
  feed_.route(kUpdatePath, {204, ""});
  checked();
  EXPECT_EQ(download(again).error(), "no update to download: the last update_check found none, or none has run");
}

TEST_F(UpdateDownloadTest, WithoutALengthTheTotalIsZero) {
  // The last value makes the server leave out the length. The total is then reported as 0, while
  // the received count still climbs to 300000.
  feed_.route("/setup.deb", {200, installer_, {}, 0, true});
  checked();
  EventLog log;
  ASSERT_TRUE(download(log));
  for (const auto& e : log.events()) EXPECT_EQ(e.payload["total"], 0);
  EXPECT_EQ(log.events().back().payload["received"], installer_.size());
}

TEST_F(UpdateDownloadTest, FailuresLeaveNothingReady) {
  FeedServer plain(FeedServer::Scheme::Http);
  // This server would send the genuine installer, so the redirected case can fail only for leaving
  // https, not for its bytes.
  plain.route("/setup.deb", {200, installer_});
  std::string changed = installer_;
  // One byte differs and the length stays 300000, which leaves the signature as the only thing
  // that can tell.
  changed[7] = 'j';
  struct Case {
    const char* name;
    Route route;
    std::string error;  // a prefix
  };
  const std::string failed = "update 1.17.0 download failed: ";
  const Case cases[] = {
      {"one byte changed", {200, changed}, failed + "the signature does not match the installer: "},
      {"missing", {404, "gone"}, failed + "HTTP 404"},
      {"moved to plain http",
       {302, "", {{"Location", plain.url("/setup.deb")}}},
       failed + "Protocol \"http\" not supported"},
  };
  // One check serves all the cases: a failed download leaves the offer in place, so the next can
  // try again.
  checked();
  for (const auto& c : cases) {
    feed_.route("/setup.deb", c.route);
    EventLog log;
    auto answer = download(log);
    ASSERT_FALSE(answer) << c.name;
    EXPECT_TRUE(answer.error().starts_with(c.error)) << c.name << ": " << answer.error();
    ASSERT_FALSE(log.events().empty()) << c.name;  // the last numbers go out whatever the outcome
    EXPECT_FALSE(manager_.lock()->ready) << c.name;
    EXPECT_FALSE(manager_.lock()->downloading) << c.name;
    EXPECT_FALSE(fs::exists(store_.manifest_path())) << c.name;
  }
  EXPECT_TRUE(plain.requests().empty());
  EXPECT_TRUE(notes().empty());
}

TEST_F(UpdateDownloadTest, AFailedKeepLeavesTheInstallerInMemory) {
  checked();
  // A folder under this name makes opening it as a file fail, so the keep goes wrong after the
  // download itself has been verified.
  fs::create_directories(store_.installer_path().string() + ".part");  // no file can be written there
  EventLog log;
  auto answer = download(log);
  // A failed keep does not fail the download; the note below is where it is reported.
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_FALSE(fs::exists(store_.manifest_path()));
  // With no record on disk, this version can only come from the installer in memory.
  EXPECT_EQ((*update::update_held(manager_))["version"], "1.17.0");
  auto taken = notes();
  ASSERT_EQ(taken.size(), 1u);
  EXPECT_TRUE(taken[0].starts_with("1.17.0 downloaded and verified, but could not be kept on disk (")) << taken[0];
  EXPECT_TRUE(
      taken[0].ends_with("): it is held in memory only, for Restart in About or tray Quit, and is lost at a "
                         "shutdown"))
      << taken[0];
}

TEST_F(UpdateDownloadTest, OneAtATimeAndACheckMeanwhileCanWithdrawIt) {
  struct Case {
    const char* name;
    Route answer_meanwhile;
    std::string error;
  };
  const Case cases[] = {
      {"a newer version",
       {200, offer_json("1.18.0", signature_)},
       "update 1.17.0 is no longer offered: a check during the download found 1.18.0"},
      {"nothing newer",
       {204, ""},
       "update 1.17.0 is no longer offered: a check during the download found nothing newer"},
  };
  for (const auto& c : cases) {
    // The case before withdrew 1.17.0, so it has to be offered again.
    feed_.route(kUpdatePath, {200, offer_json("1.17.0", signature_)});
    checked();
    const std::string gate = c.name;  // a gate of its own for each case
    feed_.route("/setup.deb", {200, installer_, {}, 0, false, 0, gate, 1000});
    EventLog first_log;
    common::Result<nlohmann::ordered_json> first;
    std::thread first_run([&] { first = download(first_log); });
    // A first progress event proves that the download is running; without the wait, the second
    // call below might start before it and not be refused.
    first_log.wait_for(1);  // under way

    EventLog log;
    EXPECT_EQ(download(log).error(), "an update download is already running") << c.name;
    // The new answer must be checked while the gate is still closed. Once it opens, the download
    // could finish before the check withdrew its offer.
    feed_.route(kUpdatePath, c.answer_meanwhile);
    checked();
    feed_.open_gate(gate);
    first_run.join();
    // Read only after the join, as the other thread writes it. A download that succeeded would
    // show as an empty string and fail the comparison.
    EXPECT_EQ(first ? "" : first.error(), c.error) << c.name;
    EXPECT_FALSE(fs::exists(store_.manifest_path())) << c.name;
    EXPECT_FALSE(fs::exists(store_.installer_path())) << c.name;
    EXPECT_FALSE(manager_.lock()->ready) << c.name;
  }
}

// A check that comes while a download keeps its installer, between the installer's write and its
// record's, waits for the keep: the folder ends with the record and the installer it describes,
// as the journal says, and the check finds that installer ready.
TEST_F(UpdateDownloadTest, ACheckDuringTheKeepWaitsForIt) {
  checked();
  notes();
  // Atomic because the check's thread sets it while the keeping thread polls it.
  std::atomic<bool> check_ended = false;
  common::Result<nlohmann::ordered_json> meanwhile;
  std::thread check_run;
  // Must not join the check here: the check waits for the folder, which the keep holds until this
  // hook has returned, so both would wait forever.
  manager_.while_keeping = [&] {
    check_run = std::thread([&] {
      meanwhile = check(manager_);
      check_ended = true;
    });
    // It either runs through now, or waits for the folder until the keep has ended.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (!check_ended && manager_.folder_lock().waiting() == 0 && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  };
  EventLog log;
  auto answer = download(log);
  check_run.join();
  ASSERT_TRUE(answer) << answer.error();
  ASSERT_TRUE(meanwhile) << meanwhile.error();
  EXPECT_EQ((*meanwhile)["held"], true);

  auto held = store_.manifest();
  ASSERT_TRUE(held && *held);
  EXPECT_EQ((*held)->version, "1.17.0");
  // Compared inside EXPECT_TRUE so that a mismatch does not print two texts of 300000 characters.
  EXPECT_TRUE(read_file(store_.installer_path()) == installer_) << "the installer its record describes";
  // A single note: the check that waited neither dropped the installer nor picked it up from disk
  // a second time.
  EXPECT_EQ(notes(), std::vector<std::string>{"1.17.0 downloaded and verified (300000 bytes), and kept on disk: it is "
                                              "installed at the next start, on Restart in About or on tray Quit"});
}

}  // namespace
