/*
 * Follows an update from the feed's answer to the installed file: the endpoint is filled in, a
 * newer version looked for, its installer downloaded and checked against its signature, and the
 * bytes handed to a package tool or put in place of the running AppImage. The fixture tests talk
 * to a local feed server whose routes each case replaces, so a route stays in force until the next
 * one is set. Package tools are not really run there: the fixture records the runs, and
 * tool_answer_ decides how they end.
 */
#include "update/updater.hpp"

#include <gtest/gtest.h>

#include "update/feed.hpp"
#include "update/install.hpp"
#include "update_fixture.hpp"

namespace fs = std::filesystem;
using test_support::FeedServer;
using test_support::kUpdatePath;
using test_support::read_file;
using test_support::Route;
using test_support::write_file;

namespace {

// An ELF header with the type-2 AppImage mark, then a payload.
std::string appimage(const std::string& payload) {
  // The length 11 is given because the text holds a NUL, at which a plain C string would end: 1 +
  // 3 + 4 + 3 bytes. The pieces are split because a hex escape takes in every hex digit after it,
  // so "\x7fELF" would swallow the E and "\x00AI" the A. Five zero bytes then fill the 16-byte ELF
  // identification.
  return std::string(
             "\x7f"
             "ELF\x02\x01\x01\x00"
             "AI\x02",
             11) +
         std::string(5, '\0') + payload;
}

std::vector<std::uint8_t> bytes_of(const std::string& text) { return {text.begin(), text.end()}; }

class UpdaterTest : public test_support::UpdateFixture {
 protected:
  // Each call builds a new updater, so nothing is carried from one case to the next. The
  // dereference relies on build accepting the fixture's configuration.
  update::Updater updater(std::string kind = "deb") { return *update::Updater::build(config_, environment(kind)); }
  http::Url endpoint() const { return *update::feed_url(feed_.base()); }
};

TEST(UpdaterEndpoint, FillsTheFeedsTemplateAndSpeaksOnlyHttps) {
  // The blanks and the closing slash are there to be dropped: the filled address below has no
  // blanks and a single slash before "api".
  auto url = update::feed_url(" https://feed.example.org/ ");
  ASSERT_TRUE(url);
  // The plus sign before the build part has to be escaped, so 1.16.2+build.5 stands in the path as
  // 1.16.2%2Bbuild.5.
  EXPECT_EQ(update::fill_endpoint(url->text, "1.16.2+build.5", "rpm"),
            "https://feed.example.org/api/desktop/update/linux/x86_64/1.16.2%2Bbuild.5?bundle=rpm");
  // The placeholders are filled wherever they stand, even in a text that is no address.
  EXPECT_EQ(update::fill_endpoint("{{target}}/{{arch}}/{{current_version}}/{{bundle_type}}", "2.0.0", "deb"),
            "linux/x86_64/2.0.0/deb");
  // No value means no objection. The plain http address below still gets through feed_url, so it
  // is refusal that keeps it out.
  EXPECT_EQ(update::refusal(*url), std::nullopt);
  EXPECT_EQ(update::refusal(*update::feed_url("http://feed.example.org")),
            "the updater speaks to its feed over https only");
}

TEST_F(UpdaterTest, ChecksForANewerVersion) {
  const std::string offer = offer_json("1.17.0", "c2ln");
  struct Case {
    const char* name;
    Route route;
    std::string expected;  // "offers {version}", "nothing", or the error (a prefix)
  };
  // The running version is 1.16.2. Parts compare as numbers, so v1.9.0 is older (9 < 16) although
  // it sorts later as text, and 1.16.2-rc.1 comes before its own release. The last route holds its
  // answer back for 3 seconds against the one second that check is given.
  const Case cases[] = {
      {"a newer version", {200, offer}, "offers 1.17.0"},
      {"nothing", {204, ""}, "nothing"},
      {"the running version", {200, offer_json("1.16.2", "c2ln")}, "nothing"},
      {"an older version", {200, offer_json("v1.9.0", "c2ln")}, "nothing"},
      {"a pre-release of the running version", {200, offer_json("1.16.2-rc.1", "c2ln")}, "nothing"},
      {"server error", {500, "down"}, "HTTP 500"},
      {"not JSON", {200, "<html>"}, "its answer is not JSON: "},
      {"no address",
       {200, R"({"version":"1.17.0","signature":"c2ln"})"},
       "its answer does not parse: missing field `url`"},
      {"not a version", {200, offer_json("soon", "c2ln")}, "it offers soon, which is not a version"},
      {"too slow", {200, offer, {}, 3}, "no answer in 1 s"},
  };
  for (const auto& c : cases) {
    feed_.route(kUpdatePath, c.route);
    auto answer = updater().check(endpoint(), std::chrono::seconds(1));
    // Folds three outcomes into one text: no result is an error, a result holding nothing means no
    // newer version, and a record is an offer. Only the beginning is compared, since the JSON
    // parser's own words may follow the prefix.
    std::string got = !answer ? answer.error() : *answer ? "offers " + (*answer)->version : "nothing";
    EXPECT_TRUE(got.starts_with(c.expected)) << c.name << ": " << got;
  }

  feed_.route(kUpdatePath, {200, offer});
  // Drops what the cases above left in the log, so the single request counted below is the one
  // made next.
  feed_.forget_requests();
  auto record = updater().check(endpoint(), std::chrono::seconds(5));
  // Both layers are tested, and ASSERT leaves the test when either is empty, because the lines
  // below dereference both.
  ASSERT_TRUE(record && *record);
  EXPECT_EQ((*record)->current_version, "1.16.2");
  EXPECT_EQ((*record)->notes, "better");
  EXPECT_EQ((*record)->signature, "c2ln");
  EXPECT_EQ((*record)->download_url, feed_.url("/setup.deb"));
  EXPECT_EQ((*record)->raw["pub_date"], "2026-01-02T03:04:05Z");
  ASSERT_EQ(feed_.requests().size(), 1u);
  EXPECT_EQ(feed_.requests()[0].path, kUpdatePath + "?bundle=deb");
  EXPECT_EQ(feed_.requests()[0].headers["accept"], "application/json");
  EXPECT_EQ(feed_.requests()[0].headers["user-agent"], "PellucorDesktop/1.16.2");
}

// A signature that matches the bytes is not enough: its signed comment must also name the offered
// version. A properly signed 1.18.0 is therefore refused when 1.17.0 was offered, while "v1.17.0"
// counts as the same version as "1.17.0".
TEST_F(UpdaterTest, DownloadsOnlyAnInstallerSignedForTheOfferedVersion) {
  const std::string installer(100'000, 'i');
  const std::string good = sign_installer(installer, "1.17.0");
  std::string changed = installer;
  // The length stays at 100,000 bytes, so a check of the size alone would not notice the change.
  changed[500] = 'j';
  // Serves the right installer over plain http and is used only as the target of a redirect. A
  // download that followed the redirect would get bytes that match the signature, so the case can
  // fail only because of the scheme.
  FeedServer plain(FeedServer::Scheme::Http);
  plain.route("/setup.deb", {200, installer});
  struct Case {
    const char* name;
    Route route;
    std::string signature;
    std::string error;  // a prefix; empty: downloaded
  };
  const Case cases[] = {
      {"signed for this version", {200, installer}, good, ""},
      {"signed as v1.17.0", {200, installer}, sign_installer(installer, "v1.17.0"), ""},
      {"signed for another version",
       {200, installer},
       sign_installer(installer, "1.18.0"),
       "the signature is for version 1.18.0, not 1.17.0"},
      {"signed without a version",
       {200, installer},
       key_.sign(installer, "timestamp:1\tfile:setup"),
       "the signature names no version"},
      {"signed by another key",
       {200, installer},
       test_support::TestKey::generate().sign(installer, "version:1.17.0"),
       "the signature does not match the installer: "},
      {"one byte changed", {200, changed}, good, "the signature does not match the installer: "},
      {"missing", {404, "gone"}, good, "HTTP 404"},
      {"moved to plain http",
       {302, "", {{"Location", plain.url("/setup.deb")}}},
       good,
       "Protocol \"http\" not supported"},
  };
  for (const auto& c : cases) {
    feed_.route("/setup.deb", c.route);
    update::UpdateRecord record{"1.17.0", "1.16.2", std::nullopt, nullptr, c.signature, feed_.url("/setup.deb")};
    std::uint64_t received = 0;
    std::optional<std::uint64_t> announced;
    // The callback gets the size of each chunk and the announced total, if there is one. The
    // chunks are added up while the total is merely kept, and on success both must come to
    // 100,000.
    auto bytes = updater().download(record, std::chrono::seconds(20),
                                    [&](std::uint64_t chunk, std::optional<std::uint64_t> total) {
                                      received += chunk;
                                      announced = total;
                                    });
    if (c.error.empty()) {
      ASSERT_TRUE(bytes) << c.name << ": " << bytes.error();
      EXPECT_EQ(*bytes, bytes_of(installer)) << c.name;
      EXPECT_EQ(received, installer.size()) << c.name;
      EXPECT_EQ(announced, installer.size()) << c.name;
    } else {
      ASSERT_FALSE(bytes) << c.name;
      EXPECT_TRUE(bytes.error().starts_with(c.error)) << c.name << ": " << bytes.error();
    }
  }
  // The redirect has to be refused before a request goes out, not after the answer has come, so
  // the plain server must have seen nothing.
  EXPECT_TRUE(plain.requests().empty());

  // Signed by the minisign program itself, with the key the configuration names.
  auto fixture_updater = *update::Updater::build(config(test_support::fixture_public_key_text()), environment());
  // The last case left its redirect on this path, so the installer has to be put back first.
  feed_.route("/setup.deb", {200, installer});
  // A legacy minisign signature covers the file itself, the other kind a hash of it. Both must be
  // accepted.
  for (bool legacy : {false, true}) {
    auto signature = test_support::base64(test_support::minisign_cli_sign(
        test_support::fixture_secret_key(), installer, "timestamp:1\tversion:1.17.0", legacy, dir_.path()));
    update::UpdateRecord record{"1.17.0", "1.16.2", std::nullopt, nullptr, signature, feed_.url("/setup.deb")};
    // No progress callback is passed here, which download must put up with.
    auto bytes = fixture_updater.download(record, std::chrono::seconds(20), {});
    EXPECT_TRUE(bytes) << (legacy ? "legacy: " : "pre-hashed: ") << bytes.error();
  }
}

TEST_F(UpdaterTest, ReadsNoMoreOfAnAnswerThanItTakes) {
  // Far more than the socket buffers hold: the server cannot send it all when the host stops.
  constexpr std::uint64_t kHuge = 48 << 20;
  const std::string feed_path = kUpdatePath + "?bundle=deb";
  struct Case {
    const char* name;
    std::string path;  // as the server logs it
    Route route;
    std::string expected;
  };
  // kHuge is 48 × 1,048,576 = 50,331,648 bytes, 48 times what a feed answer may have. For the
  // installer a single byte above kLargestInstaller is enough to be refused.
  const Case cases[] = {
      {"an installer that is not there", "/setup.deb", {404, "gone", {}, 0, false, kHuge}, "HTTP 404"},
      {"an installer announced too large", "/setup.deb", {200, "", {}, 0, false, update::kLargestInstaller + 1},
       "it is larger than an installer may be"},
      {"a feed error", feed_path, {500, "down", {}, 0, false, kHuge}, "HTTP 500"},
      {"a feed answer too large", feed_path, {200, offer_json("1.17.0", "c2ln"), {}, 0, true, kHuge},
       "its answer is larger than 1048576 bytes"},
  };
  for (const auto& c : cases) {
    feed_.forget_requests();
    // The server logs a path with its query but is given routes without it, so "?bundle=deb" is
    // cut off here and kept for the look into the log below.
    feed_.route(c.path.substr(0, c.path.find('?')), c.route);
    std::string got;
    std::uint64_t received = 0;
    if (c.path == feed_path) {
      auto answer = updater().check(endpoint(), std::chrono::seconds(60));
      got = answer ? "an answer" : answer.error();
    } else {
      // The signature is a mere filler: each of these downloads has to fail before there is a
      // whole installer to verify.
      update::UpdateRecord record{"1.17.0", "1.16.2", std::nullopt, nullptr, "c2ln", feed_.url(c.path)};
      auto bytes = updater().download(record, std::chrono::seconds(60),
                                      [&](std::uint64_t chunk, std::optional<std::uint64_t>) { received += chunk; });
      got = bytes ? "an installer" : bytes.error();
    }
    EXPECT_EQ(got, c.expected) << c.name;
    // The body of an error answer must not count as progress, nor may an installer refused for its
    // announced size. The feed cases stay at zero anyway, as check takes no callback.
    EXPECT_EQ(received, 0u) << c.name;
    // Shows that the host broke off the transfer instead of reading the rest and throwing it away.
    EXPECT_FALSE(feed_.sent_whole_body(c.path)) << c.name;
  }
}

TEST_F(UpdaterTest, PackagesGoToThePackageToolFromAPrivateFolder) {
  const std::string package = "a package";
  struct Case {
    std::string kind;
    std::vector<std::string> tool;
  };
  const Case cases[] = {{"deb", {"pkexec", "dpkg", "-i"}}, {"rpm", {"pkexec", "rpm", "-U"}}};
  for (const auto& c : cases) {
    auto program = update::install(environment(c.kind), bytes_of(package));
    ASSERT_TRUE(program) << program.error();
    EXPECT_EQ(*program, "/usr/bin/pellucor");
    // The record holds the file's content and modes as they were during the run. They could not be
    // read afterwards, because the folder is gone once install returns.
    auto run = runs().back();
    ASSERT_EQ(run.args.size(), 4u);
    // The last argument is the package file, whose folder is made anew for each run, so only the
    // three words before it are compared.
    EXPECT_EQ(std::vector<std::string>(run.args.begin(), run.args.end() - 1), c.tool);
    EXPECT_EQ(run.content, package);
    // Only the owner may read or write the file or enter its folder, so no other user can change
    // the package between its writing and its installation with root rights.
    EXPECT_EQ(run.file_mode, 0600u);
    EXPECT_EQ(run.folder_mode, 0700u);
    EXPECT_EQ(run.folder.parent_path(), scratch_);
    EXPECT_TRUE(fs::is_empty(scratch_)) << "the folder goes with its package";
  }

  // From here on the tool fails. Its text must come back unchanged, and the folder must be removed
  // as it is after a success.
  tool_answer_ = std::unexpected(std::string("dpkg ended with status 1"));
  auto failed = update::install(environment("deb"), bytes_of(package));
  EXPECT_EQ(failed.error(), "dpkg ended with status 1");
  EXPECT_TRUE(fs::is_empty(scratch_));

  // The tool's failure is still set, so getting the folder's error instead shows that install
  // stops before it reaches the tool.
  auto nowhere = environment("deb");
  nowhere.scratch = dir_ / "missing";
  EXPECT_TRUE(update::install(nowhere, bytes_of(package))
                  .error()
                  .starts_with("could not make a folder for the package: No such file or directory"));
}

TEST_F(UpdaterTest, AnAppImageTakesThePlaceOfTheRunningFile) {
  const fs::path file = dir_ / "Pellucor.AppImage";
  const std::string next = appimage("next version");
  struct Case {
    const char* name;
    bool has_path;
    std::string bytes;
    std::string error;  // empty: installed
  };
  // The first case starts with the right ELF magic but lacks the AppImage mark after it, so the
  // magic alone must not be enough. The second has good bytes and fails only for want of a path.
  const Case cases[] = {
      {"not an AppImage", true,
       "\x7f"
       "ELF plain program",
       "the download is not an AppImage"},
      {"no file named", false, next, "this AppImage did not say where its file is"},
      {"an AppImage", true, next, ""},
  };
  for (const auto& c : cases) {
    // Written anew for each case, so that every case starts from the same content and mode
    // whatever the one before did.
    write_file(file, "the running AppImage");
    // An uncommon mode, so finding 0751 again after the installation means it was copied from the
    // old file and is not a default of newly made files.
    fs::permissions(file, fs::perms(0751));
    auto environment = this->environment("appimage");
    if (c.has_path) environment.appimage = file;
    auto program = update::install(environment, bytes_of(c.bytes));
    if (c.error.empty()) {
      ASSERT_TRUE(program) << c.name << ": " << program.error();
      EXPECT_EQ(*program, file);
      EXPECT_EQ(read_file(file), next);
      EXPECT_EQ(fs::status(file).permissions(), fs::perms(0751));
    } else {
      EXPECT_EQ(program.error(), c.error) << c.name;
      EXPECT_EQ(read_file(file), "the running AppImage") << c.name;
    }
  }
  // An AppImage is replaced directly, without any package tool, and the refused cases must not
  // have started one either.
  EXPECT_TRUE(runs().empty());
  EXPECT_EQ(update::install(environment("unknown"), bytes_of(next)).error(),
            "a build of kind \"unknown\" cannot install updates");
}

TEST(RunProgram, SaysHowAProgramEnded) {
  struct Case {
    std::vector<std::string> args;
    std::string expected;  // empty: success
  };
  // The first word is the program and is looked up in PATH. One that does not exist is reported as
  // a failed start with the system's error, not as the status 127 a shell would give. In the last
  // case $$ is the shell's own process number, so sh stops itself with SIGTERM, which is 15.
  const Case cases[] = {
      {{"true"}, ""},
      {{"sh", "-c", "exit 3"}, "sh ended with status 3"},
      {{"pkexec-standin-that-does-not-exist", "dpkg"},
       "could not start pkexec-standin-that-does-not-exist: No such file or directory (os error 2)"},
      {{"sh", "-c", "kill -TERM $$"}, "sh was stopped by signal 15"},
  };
  for (const auto& c : cases) {
    auto ran = update::run_program(c.args);
    EXPECT_EQ(ran ? "" : ran.error(), c.expected) << c.args.back();
  }
}

}  // namespace
