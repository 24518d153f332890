/*
 * Checks what becomes of an installer kept by an earlier run when the application starts: it is
 * removed, left for later, or put in place of the running AppImage. The tests keep a signed
 * installer in a scratch folder, script the feed's answer on a local HTTPS server and call
 * settle_held_update. They then compare the returned path, the journal notes, the two held files
 * and the AppImage's contents. A returned path means that the new AppImage is in place and is to
 * be started; nullopt means that the running copy goes on. The last tests call the AppImage
 * helpers directly.
 */
#include "update/at_start.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include "feed_server.hpp"
#include "journal/journal.hpp"
#include "scratch_dir.hpp"
#include "test_signer.hpp"
#include "update/appimage.hpp"

namespace fs = std::filesystem;
using test_support::FeedServer;
using test_support::read_file;
using test_support::Route;
using test_support::ScratchDir;
using test_support::TestKey;
using test_support::write_file;

namespace {

// The clock the tests hand in stands still, in milliseconds, so the ages in the notes come out
// exact.
constexpr std::uint64_t kNow = 1'800'000'000'000;
constexpr std::uint64_t kMinute = 60'000;
constexpr std::uint64_t kHour = 60 * kMinute;
// The last part is the running version, not the held one. Routes are registered without the query
// that the request carries.
const std::string kFeedPath = "/api/desktop/update/linux/x86_64/1.16.2";

// An ELF header with the type-2 AppImage mark, then a payload.
std::string appimage(const std::string& payload) {
  // The literals are split because E and A are hex digits and would be drawn into the escape
  // before them. The length 11 keeps the zero byte inside the text; five more zeros fill the
  // header to 16 bytes.
  return std::string("\x7f" "ELF\x02\x01\x01\x00" "AI\x02", 11) + std::string(5, '\0') + payload;
}

std::vector<std::uint8_t> bytes_of(const std::string& text) { return {text.begin(), text.end()}; }

// Each test gets a scratch folder, store and key of its own, while the feed server is shared by
// the suite. Tests keep an installer with hold, run settle_held_update with inputs, and read the
// outcome from notes and the files.
class HeldAtStartTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { feed_ = new FeedServer(); }
  static void TearDownTestSuite() { delete feed_; }

  void SetUp() override {
    ::testing::internal::CaptureStderr();
    // Routes and recorded requests outlive a test on the shared server; left in place they would
    // answer or be counted in the next one.
    feed_->clear_routes();
    feed_->forget_requests();
    write_file(appimage_path_, "the running AppImage");
    // An uncommon mode, so that a replacement which fell back to default permissions would be
    // noticed.
    fs::permissions(appimage_path_, fs::perms(0751));
  }
  // The capture begun in SetUp has to be fetched, since only one capture of standard error can be
  // open at a time.
  void TearDown() override { ::testing::internal::GetCapturedStderr(); }

  // Keeps an installer as a finished download would, signed for `signed_version`.
  std::string hold(const std::string& version, const std::string& installer, std::optional<std::string> feed,
                   const std::string& signed_version = "") {
    // The version is part of the signed comment, so a signature belongs to one version as well as
    // to the installer's bytes.
    auto signature = key_.sign(installer, "timestamp:1\tfile:setup\tversion:" +
                                              (signed_version.empty() ? version : signed_version));
    // Writes both the record and the installer file. The signature is returned so that a test can
    // let the feed offer this very build.
    EXPECT_TRUE(store_.keep(version, signature, std::move(feed), bytes_of(installer)));
    return signature;
  }

  // The settings of a running 1.16.2 AppImage whose update key matches key_ and whose HTTP client
  // accepts the local server's certificate. Tests change single fields of the result to describe
  // other installations.
  update::AtStart inputs(std::string kind = "appimage") const {
    return update::AtStart{"1.16.2",
                           std::move(kind),
                           appimage_path_,
                           update::UpdaterConfig{key_.public_key_text()},
                           [] { return kNow; },
                           http::Options{std::chrono::seconds(5), {}, http::user_agent("1.16.2"), feed_->ca_file(), true},
                           std::chrono::seconds(6)};
  }

  // Takes the entries out of the journal, so each call gives just what was noted since the last
  // one. The loops below rely on this to compare one case at a time.
  std::vector<std::string> notes() const {
    std::vector<std::string> texts;
    for (auto& entry : journal::Journal(store_.folder()).take()) texts.push_back(entry["text"]);
    return texts;
  }

  // Not the opposite of folder_cleared: with just one of the two files present, both answer false.
  bool still_held() const { return fs::exists(store_.manifest_path()) && fs::exists(store_.installer_path()); }
  bool folder_cleared() const { return !fs::exists(store_.manifest_path()) && !fs::exists(store_.installer_path()); }

  static FeedServer* feed_;
  // Must stay above store_ and appimage_path_, whose initialisers use it; members are built in the
  // order of declaration.
  ScratchDir dir_;
  update::HeldStore store_{dir_ / "update"};
  fs::path appimage_path_ = dir_ / "Pellucor.AppImage";
  TestKey key_ = TestKey::generate();
};

FeedServer* HeldAtStartTest::feed_ = nullptr;

// An ordinary start without an update must leave no trace in the journal.
TEST_F(HeldAtStartTest, NothingHeldIsQuiet) {
  EXPECT_EQ(update::settle_held_update(store_, inputs()), std::nullopt);
  EXPECT_TRUE(notes().empty());
}

// A held version that is not newer than the running one has no further use. If it equals the
// running version and was handed over, the update succeeded, and the note says which moment ran
// it. A leading v does not matter: v1.16.2 counts as 1.16.2.
TEST_F(HeldAtStartTest, ObsoleteOrUntrustedCopiesAreRemoved) {
  struct Case {
    const char* name;
    std::string version;
    std::optional<update::Moment> handed_over;
    std::string note;
  };
  const Case cases[] = {
      {"not a version", "nightly", std::nullopt, "removed the held update nightly: it cannot be compared with the running 1.16.2"},
      {"older", "1.15.0", std::nullopt, "1.16.2 is running; removed the held copy of 1.15.0"},
      {"older, handed over", "v1.15.0", update::Moment::Quit, "1.16.2 is running; removed the held copy of v1.15.0"},
      {"same, never handed over", "1.16.2", std::nullopt, "1.16.2 is running; removed the held copy of 1.16.2"},
      {"same, run on tray Quit", "1.16.2", update::Moment::Quit,
       "1.16.2 is running: its installer was run by tray Quit; removed the held copy"},
      {"same, run on Restart in About", "v1.16.2", update::Moment::Restart,
       "1.16.2 is running: its installer was run by Restart in About; removed the held copy"},
      {"same, run at start", "1.16.2", update::Moment::Start,
       "1.16.2 is running: its installer was run at start; removed the held copy"},
  };
  for (const auto& c : cases) {
    hold(c.version, appimage("new"), feed_->base());
    if (c.handed_over) {
      // Marks the copy as run an hour ago; without a mark the record stays as hold wrote it.
      ASSERT_TRUE(store_.mark_handed_over(c.version, update::HandOver{kNow - kHour, *c.handed_over}));
    }
    EXPECT_EQ(update::settle_held_update(store_, inputs()), std::nullopt) << c.name;
    EXPECT_EQ(notes(), std::vector<std::string>{c.note}) << c.name;
    EXPECT_TRUE(folder_cleared()) << c.name;
  }

  fs::create_directories(store_.folder());
  // Written by hand, because hold always records a signature. A record that cannot be read takes
  // its installer with it.
  write_file(store_.manifest_path(), R"({"version":"1.17.0"})");
  write_file(store_.installer_path(), "bytes");
  update::settle_held_update(store_, inputs());
  EXPECT_EQ(notes(), std::vector<std::string>{
                         "removed the held update: its record could not be read (missing field `signature`)"});
  EXPECT_TRUE(folder_cleared());
  // Every case named a reachable feed, so the empty list shows that these copies are settled
  // without asking it.
  EXPECT_TRUE(feed_->requests().empty());
}

// One automatic try is all a held version gets: once handed over it is not installed at start
// again, but it stays for Restart in About or tray Quit. The age changes unit at two of the next
// one: 119,999 ms gives 119 s and 120,000 ms gives 2 min, 90 minutes stay minutes, and 48 hours
// become 2 days. A time ahead of the clock counts as 0 s.
TEST_F(HeldAtStartTest, AnInstallerAlreadyRunStaysWithItsAge) {
  struct Case {
    std::uint64_t at;
    update::Moment by;
    std::string words;
  };
  const Case cases[] = {
      {kNow - 90 * kMinute, update::Moment::Start, "at start, 90 min"},
      {kNow - 47 * kHour, update::Moment::Restart, "by Restart in About, 47 h"},
      {kNow - 48 * kHour, update::Moment::Quit, "by tray Quit, 2 days"},
      {kNow - 119'999, update::Moment::Start, "at start, 119 s"},
      {kNow - 120'000, update::Moment::Start, "at start, 2 min"},
      {kNow + kHour, update::Moment::Start, "at start, 0 s"},  // the clock was set back
  };
  for (const auto& c : cases) {
    hold("1.17.0", appimage("new"), feed_->base());
    ASSERT_TRUE(store_.mark_handed_over("1.17.0", update::HandOver{c.at, c.by}));
    EXPECT_EQ(update::settle_held_update(store_, inputs()), std::nullopt) << c.words;
    EXPECT_EQ(notes(), std::vector<std::string>{"not installing 1.17.0 at start: its installer was already run " +
                                                c.words +
                                                " ago, and this is still 1.16.2. Restart in About or tray Quit can "
                                                "still install it"});
    EXPECT_TRUE(still_held()) << c.words;
  }
  // The hand-over mark is looked at before the feed, so no request goes out.
  EXPECT_TRUE(feed_->requests().empty());
}

// These obstacles lie in the installation or its settings, not in the held copy, so the copy is
// kept. A .deb or .rpm needs a password, which a start does not ask for, and any kind besides
// these and the AppImage counts as unpackaged.
TEST_F(HeldAtStartTest, CopiesThatCannotBeInstalledNowStay) {
  struct Case {
    const char* name;
    update::AtStart inputs;
    std::string note;
  };
  auto no_appimage = inputs();
  no_appimage.appimage.reset();
  auto no_settings = inputs();
  // The settings hold either a configuration or the reason there is none, and that reason goes
  // into the note word for word.
  no_settings.updater = std::unexpected(std::string("src/core/configuration.cpp has no plugins.updater section"));
  const Case cases[] = {
      {"deb", inputs("deb"),
       "not installing 1.17.0 at start: this copy came as a .deb package, which the system installs behind a password. "
       "Restart in About or tray Quit installs it"},
      {"rpm", inputs("rpm"),
       "not installing 1.17.0 at start: this copy came as a .rpm package, which the system installs behind a password. "
       "Restart in About or tray Quit installs it"},
      {"unpackaged", inputs("unknown"), "this build did not come as a package, so the held update 1.17.0 is left alone at start"},
      {"msi", inputs("msi"), "this build did not come as a package, so the held update 1.17.0 is left alone at start"},
      {"no APPIMAGE", no_appimage, "not installing 1.17.0 at start: this AppImage did not say where its file is"},
      {"no updater settings", no_settings,
       "not installing 1.17.0 at start: src/core/configuration.cpp has no plugins.updater section"},
  };
  for (const auto& c : cases) {
    hold("1.17.0", appimage("new"), feed_->base());
    EXPECT_EQ(update::settle_held_update(store_, c.inputs), std::nullopt) << c.name;
    EXPECT_EQ(notes(), std::vector<std::string>{c.note}) << c.name;
    EXPECT_TRUE(still_held()) << c.name;
    // The file must be untouched even in the cases where its path was known.
    EXPECT_EQ(read_file(appimage_path_), "the running AppImage") << c.name;
  }
  EXPECT_TRUE(feed_->requests().empty());
}

// An answer that no longer offers this build or a newer one withdraws it, and the copy is removed.
// A newer offer does not stop the install: 1.17.0 goes in first and 1.18.0 follows at the next
// start. If no usable answer comes, because of an HTTP error, a refused connection or an unusable
// base, the last check stands and the copy is installed.
TEST_F(HeldAtStartTest, TheFeedDecidesWhetherTheHeldVersionIsInstalled) {
  // Signs the same bytes and comment as hold does for 1.17.0; the loop compares the two.
  auto held_signature = [&] { return key_.sign(appimage("1.17.0 build"), "timestamp:1\tfile:setup\tversion:1.17.0"); };
  struct Case {
    const char* name;
    std::optional<std::string> feed;  // the record's feed base
    // nullopt leaves the server as it is, for feeds that do not lead to it. Status 200 with an
    // empty body stands for an offer of the held build, filled in by the loop.
    std::optional<Route> route;
    bool installed;
    std::vector<std::string> notes;
  };
  const std::string installing = "installing 1.17.0 at start: this was 1.16.2. Its AppImage is in place and is being started";
  // A port where nothing listens, so the connection itself fails and not the answer.
  const std::string closed = "https://127.0.0.1:" + std::to_string(test_support::closed_port());
  const Case cases[] = {
      {"same version and signature", feed_->base() + "/", Route{200, ""}, true, {installing}},
      {"newer", feed_->base(), Route{200, R"({"version":"1.18.0","signature":"b3RoZXI="})"}, true,
       {"the feed now offers 1.18.0; 1.17.0 is installed first and 1.18.0 follows at the next start", installing}},
      {"nothing", feed_->base(), Route{204, ""}, false,
       {"not installing 1.17.0 at start, and removed the held copy: the feed no longer offers it"}},
      {"another build", feed_->base(), Route{200, R"({"version":"v1.17.0","signature":"b3RoZXI="})"}, false,
       {"not installing 1.17.0 at start, and removed the held copy: the feed now offers a different build of v1.17.0"}},
      {"older", feed_->base(), Route{200, R"({"version":"1.16.5","signature":"b3RoZXI="})"}, false,
       {"not installing 1.17.0 at start, and removed the held copy: the feed now offers 1.16.5, which is older: 1.17.0 "
        "was withdrawn"}},
      {"not a version", feed_->base(), Route{200, R"({"version":"latest","signature":"b3RoZXI="})"}, false,
       {"not installing 1.17.0 at start, and removed the held copy: the feed now offers latest"}},
      {"feed down", feed_->base(), Route{503, ""}, true,
       {"the feed could not be asked whether it still offers 1.17.0 (HTTP 503); going by the last check", installing}},
      {"nothing listens", closed, std::nullopt, true,
       {"the feed could not be asked whether it still offers 1.17.0 (could not connect); going by the last check",
        installing}},
      {"no feed", std::nullopt, std::nullopt, true,
       {"the feed could not be asked whether it still offers 1.17.0 (its record names no feed); going by the last check",
        installing}},
      {"plain http", "http://127.0.0.1:9", std::nullopt, true,
       {"the feed could not be asked whether it still offers 1.17.0 (the feed http://127.0.0.1:9 is not https); going "
        "by the last check",
        installing}},
      {"unusable base", "feed.example.org", std::nullopt, true,
       {"the feed could not be asked whether it still offers 1.17.0 (update feed base URL must start with https:// or "
        "http://: \"feed.example.org\"); going by the last check",
        installing}},
  };
  for (const auto& c : cases) {
    // An earlier case may have replaced the file, and the check for an untouched one needs the old
    // text back.
    write_file(appimage_path_, "the running AppImage");
    auto signature = hold("1.17.0", appimage("1.17.0 build"), c.feed);
    ASSERT_EQ(signature, held_signature());
    if (c.route) {
      auto route = *c.route;
      // The offer must carry the signature that hold has just made, so this body cannot be written
      // in the table.
      if (route.body.empty() && route.status == 200) route.body = R"({"version":"1.17.0","signature":")" + signature + "\"}";
      feed_->route(kFeedPath, route);
    }
    auto restart = update::settle_held_update(store_, inputs());
    EXPECT_EQ(notes(), c.notes) << c.name;
    if (c.installed) {
      // The AppImage is replaced under its own name, so the path to start is the old one with new
      // contents.
      EXPECT_EQ(restart, appimage_path_) << c.name;
      EXPECT_EQ(read_file(appimage_path_), appimage("1.17.0 build")) << c.name;
      auto record = store_.manifest();
      ASSERT_TRUE(record && *record) << c.name;
      // The held copy stays after an install, marked as run at start. The next start uses the mark
      // to tell success from failure.
      EXPECT_EQ((*record)->handed_over, (update::HandOver{kNow, update::Moment::Start})) << c.name;
    } else {
      EXPECT_EQ(restart, std::nullopt) << c.name;
      EXPECT_EQ(read_file(appimage_path_), "the running AppImage") << c.name;
      EXPECT_TRUE(folder_cleared()) << c.name;
    }
    // Installed cases leave their record behind, and its mark must not reach the next case.
    store_.clear();
  }
  auto asked = feed_->requests();
  // Seven of the eleven cases use the server's own address; the other four end before a request
  // can reach it.
  ASSERT_EQ(asked.size(), 7u);
  // The first case's base ends in a slash, and the path must still have a single one where the two
  // meet.
  EXPECT_EQ(asked[0].path, kFeedPath + "?bundle=appimage");
  EXPECT_EQ(asked[0].headers["accept"], "application/json");
  EXPECT_EQ(asked[0].headers["user-agent"], "PellucorDesktop/1.16.2");
}

// A plus sign in the running version has to be sent as %2B. The 204 of the encoded route also
// clears the folder, which shows that this route gave the answer.
TEST_F(HeldAtStartTest, RunningVersionIsWrittenIntoTheAddress) {
  hold("1.17.0", appimage("new"), feed_->base());
  feed_->route("/api/desktop/update/linux/x86_64/1.16.2%2Bdeb12", {204, ""});
  auto in = inputs();
  in.running_version = "1.16.2+deb12";
  update::settle_held_update(store_, in);
  auto asked = feed_->requests();
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].path, "/api/desktop/update/linux/x86_64/1.16.2%2Bdeb12?bundle=appimage");
  EXPECT_TRUE(folder_cleared());
}

TEST_F(HeldAtStartTest, ASilentFeedIsWaitedForOnlyUpToTheLimit) {
  auto signature = hold("1.17.0", appimage("new"), feed_->base());
  // If this 204 were waited for it would withdraw the copy, as in the feed test; the install below
  // shows that it was not.
  feed_->route(kFeedPath, {204, "", {}, 3});
  auto in = inputs();
  // Far below the usual six seconds, so the limit ends the wait and not the server. The seconds
  // named in the note do not follow this value.
  in.feed_wait = std::chrono::milliseconds(200);
  EXPECT_EQ(update::settle_held_update(store_, in), appimage_path_);
  EXPECT_EQ(notes(), (std::vector<std::string>{
                         "the feed could not be asked whether it still offers 1.17.0 (no answer in 5 s); going by the "
                         "last check",
                         "installing 1.17.0 at start: this was 1.16.2. Its AppImage is in place and is being started"}));
  EXPECT_EQ(read_file(appimage_path_), appimage("new"));
}

TEST_F(HeldAtStartTest, TheNewAppImageKeepsTheModeAndNoTemporaryFileStays) {
  hold("1.17.0", appimage("new"), std::nullopt);
  ASSERT_EQ(update::settle_held_update(store_, inputs()), appimage_path_);
  // The replacement is a new file that takes over the name, so the old mode has to be carried over
  // to it.
  EXPECT_EQ(fs::status(appimage_path_).permissions(), fs::perms(0751));
  // The new contents are first written beside the AppImage under this hidden name, and no file may
  // stay there afterwards.
  EXPECT_FALSE(fs::exists(dir_ / ".Pellucor.AppImage.update"));

  // A temporary file left by an interrupted attempt is replaced.
  write_file(dir_ / ".Pellucor.AppImage.update", "half");
  // Drops the mark of the first install, so that 1.18.0 is held afresh. inputs still says 1.16.2
  // is running, which keeps it newer.
  store_.clear();
  hold("1.18.0", appimage("newer"), std::nullopt);
  ASSERT_EQ(update::settle_held_update(store_, inputs()), appimage_path_);
  EXPECT_EQ(read_file(appimage_path_), appimage("newer"));
  EXPECT_FALSE(fs::exists(dir_ / ".Pellucor.AppImage.update"));
}

// Each case breaks one step of the install, and the old AppImage must survive all of them. A
// missing or wrongly signed installer is removed, since no later try could use it; otherwise the
// copy stays. The hand-over is recorded before the AppImage is touched: if recording fails nothing
// is replaced, and if replacing fails the mark is already there.
TEST_F(HeldAtStartTest, InstallFailures) {
  auto other_key = TestKey::generate();
  struct Case {
    const char* name;
    // Runs inside the loop, after the case before it has been cleaned up, and not when the table
    // is built.
    std::function<void()> arrange;
    // Empty where just the beginning of the note is compared, because the rest is the signature
    // check's own text.
    std::string reason;
    bool removed;
    // Looked at only when the copy was kept, since a removed one has no record to read.
    bool handed_over;
  };
  const Case cases[] = {
      {"not an AppImage", [&] { hold("1.17.0", std::string("\x7f" "ELF\x02\x01\x01\x00\x00\x00\x00 plain ELF", 21), std::nullopt); },
       "not installing 1.17.0 at start: the download is not an AppImage. Restart in About or tray Quit can still install it",
       false, false},
      {"type-1 AppImage", [&] { hold("1.17.0", std::string("\x7f" "ELF\x02\x01\x01\x00" "AI\x01 old", 15), std::nullopt); },
       "not installing 1.17.0 at start: the download is not an AppImage. Restart in About or tray Quit can still install it",
       false, false},
      {"installer gone",
       [&] {
         hold("1.17.0", appimage("new"), std::nullopt);
         // Removes the installer alone, so the record still promises a file that is gone.
         fs::remove(store_.installer_path());
       },
       "not installing 1.17.0 at start, and removed the held copy: the download could not be opened: No such file or "
       "directory (os error 2)",
       true, false},
      {"signed by another key",
       [&] {
         hold("1.17.0", appimage("new"), std::nullopt);
         auto record = **store_.manifest();
         // The bytes and version are right but the key is not the one in inputs, so the check
         // fails on the key alone.
         record.signature = other_key.sign(appimage("new"), "version:1.17.0");
         ASSERT_TRUE(store_.write_manifest(record));
       },
       "", true, false},
      {"hand-over cannot be recorded",
       [&] {
         hold("1.17.0", appimage("new"), std::nullopt);
         // A directory at the name the record is first written to makes that write fail, while the
         // finished record stays readable.
         fs::create_directories(store_.folder() / "held.json.part");
       },
       "not installing 1.17.0 at start: could not record that it is being installed (Is a directory (os error 21)), and "
       "without that record a failed install would be tried at every start",
       false, false},
      {"AppImage cannot be replaced",
       [&] {
         hold("1.17.0", appimage("new"), std::nullopt);
         // A directory with something in it cannot be replaced the way a leftover file is, so the
         // new AppImage finds its temporary name taken.
         fs::create_directories(dir_ / ".Pellucor.AppImage.update" / "in the way");
       },
       "not installing 1.17.0 at start: the AppImage at " + appimage_path_.string() +
           " could not be replaced (File exists (os error 17)); it is not tried again at start. Restart in About or tray "
           "Quit can still install it",
       false, true},
  };
  for (const auto& c : cases) {
    c.arrange();
    EXPECT_EQ(update::settle_held_update(store_, inputs()), std::nullopt) << c.name;
    auto texts = notes();
    // The records name no feed, so the first note is about the feed and the second about the
    // failure.
    ASSERT_EQ(texts.size(), 2u) << c.name;
    EXPECT_EQ(texts[0],
              "the feed could not be asked whether it still offers 1.17.0 (its record names no feed); going by the last check")
        << c.name;
    if (!c.reason.empty()) {
      EXPECT_EQ(texts[1], c.reason) << c.name;
    } else {
      EXPECT_TRUE(texts[1].starts_with("not installing 1.17.0 at start, and removed the held copy: the signature does "
                                       "not match the installer: "))
          << texts[1];
    }
    EXPECT_EQ(read_file(appimage_path_), "the running AppImage") << c.name;
    EXPECT_EQ(folder_cleared(), c.removed) << c.name;
    if (!c.removed) {
      auto record = store_.manifest();
      ASSERT_TRUE(record && *record) << c.name;
      EXPECT_EQ((*record)->handed_over.has_value(), c.handed_over) << c.name;
    }
    // Removes the whole folder and not just the two held files, so that the directory placed as an
    // obstacle goes too.
    fs::remove_all(store_.folder());
    fs::remove_all(dir_ / ".Pellucor.AppImage.update");
  }
}

// The first start records the hand-over and then fails to replace the file. The second finds the
// mark and stops there, before it meets the obstacle again.
TEST_F(HeldAtStartTest, AFailedReplacementIsNotTriedAgainAtTheNextStart) {
  hold("1.17.0", appimage("new"), std::nullopt);
  fs::create_directories(dir_ / ".Pellucor.AppImage.update" / "in the way");
  EXPECT_EQ(update::settle_held_update(store_, inputs()), std::nullopt);
  // Throws away the first start's notes, so that the comparison below sees the second start alone.
  notes();
  EXPECT_EQ(update::settle_held_update(store_, inputs()), std::nullopt);
  // The mark carries kNow and the clock has not moved, hence 0 s.
  EXPECT_EQ(notes(), std::vector<std::string>{"not installing 1.17.0 at start: its installer was already run at start, "
                                              "0 s ago, and this is still 1.16.2. Restart in About or tray Quit can "
                                              "still install it"});
  EXPECT_TRUE(still_held());
}

// Only an absolute path is taken: a relative one would depend on the folder the program was
// started in. A null pointer is what getenv gives for an unset variable.
TEST(AppImage, PathFromTheEnvironmentValue) {
  EXPECT_EQ(update::appimage_path(nullptr), std::nullopt);
  EXPECT_EQ(update::appimage_path(""), std::nullopt);
  EXPECT_EQ(update::appimage_path("Pellucor.AppImage"), std::nullopt);
  EXPECT_EQ(update::appimage_path("./Pellucor.AppImage"), std::nullopt);
  EXPECT_EQ(update::appimage_path("/opt/Pellucor.AppImage"), fs::path("/opt/Pellucor.AppImage"));
}

// The ELF magic and the mark AI with type 2 at offset 8 must both be there. Eleven bytes end right
// after the mark and are refused, while the same bytes with one more are accepted.
TEST(AppImage, RecognisesTheTypeTwoMark) {
  struct Case {
    std::string bytes;
    bool appimage;
  };
  const Case cases[] = {
      {appimage(""), true},
      {std::string("\x7f" "ELF\x02\x01\x01\x00" "AI\x02\x00", 12), true},
      {std::string("\x7f" "ELF\x02\x01\x01\x00" "AI\x02", 11), false},
      {std::string("\x7f" "ELF\x02\x01\x01\x00" "AI\x01\x00", 12), false},
      {std::string("\x7f" "ELG\x02\x01\x01\x00" "AI\x02\x00", 12), false},
      {"MZ executable of another kind", false},
  };
  for (const auto& c : cases) EXPECT_EQ(update::is_appimage(bytes_of(c.bytes)), c.appimage) << c.bytes.size();
}

// There must be a file to replace: the helper does not create one at a new path, and it leaves no
// temporary file behind when it fails.
TEST(AppImage, ReplacementOfAMissingFileNamesTheError) {
  ScratchDir dir;
  EXPECT_EQ(update::replace_appimage(dir / "gone.AppImage", bytes_of(appimage("x"))).error(),
            "No such file or directory (os error 2)");
  EXPECT_FALSE(fs::exists(dir / ".gone.AppImage.update"));
}

}  // namespace
