/*
 * Downloads regions from loopback servers into a scratch folder and checks the answer, the
 * progress events, the requests the server saw and what stays on disk. Running carries out one
 * download on a thread of its own, so the test can meanwhile cancel it, open a gate on the server
 * or start another. The bytes go into a file ending in ".part" and get their final name on
 * success; after a failure neither file may be there. The servers outlive the single test, so
 * SetUp clears their routes and request logs, and a test sets its routes before it starts a
 * download.
 */
#include "regions/download.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <future>
#include <mutex>
#include <thread>
#include <tuple>

#include "common/base64.hpp"
#include "feed_server.hpp"
#include "region_fixtures.hpp"
#include "regions/commands.hpp"
#include "scratch_dir.hpp"

namespace {

namespace fs = std::filesystem;
using regions::DownloadRequest;
using regions::Progress;
using test_support::FeedServer;
using test_support::pmtiles_fixture;
using test_support::region_bytes;
using test_support::Route;
using test_support::ScratchDir;

// Far beyond what any download of these tests takes, also on a loaded machine.
constexpr auto kLongest = std::chrono::minutes(5);

// One download on a thread of its own, with the progress it reported.
class Running {
 public:
  // The request is copied, but the manager is held by reference and has to outlive this object.
  // The thread also uses this object's members, which are all built before the constructor body
  // starts it.
  Running(regions::RegionManager& manager, DownloadRequest request) {
    result_ = std::async(std::launch::async, [this, &manager, request] {
      // Called from the download while the test thread may be reading, hence the lock around the
      // list and the wake-up for wait_for_events.
      std::function<void(const Progress&)> progress = [this](const Progress& step) {
        std::lock_guard lock(mutex_);
        events_.push_back(step);
        changed_.notify_all();
      };
      auto result = runtime::block_on(regions::download(manager, request, std::move(progress)), kLongest);
      // An empty result means that kLongest ran out. It becomes an ordinary error, so the test
      // fails with a text instead of hanging.
      if (!result) return common::Result<regions::RegionFile>(std::unexpected(std::string("no answer")));
      return std::move(*result);
    });
  }

  // Waits until the download has reported `count` events.
  void wait_for_events(std::size_t count) {
    // The count runs from the start of the download, not from the last call. There is no time
    // limit here, so wait for a number of events the download is sure to reach, such as the first.
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return events_.size() >= count; });
  }
  // Hands out a copy made under the lock, so a test can go through it while the download goes on.
  std::vector<Progress> events() {
    std::lock_guard lock(mutex_);
    return events_;
  }
  // Waits for the download to end. A future gives its value once, so call this a single time for
  // each object and keep what it returns.
  common::Result<regions::RegionFile> result() { return result_.get(); }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Progress> events_;
  // Declared last so that it is destroyed first: the future of std::async waits for its thread,
  // which still uses the mutex, the condition and the events above.
  std::future<common::Result<regions::RegionFile>> result_;
};

// The loopback servers, started once for the whole file; they end with the process.
FeedServer& https_server() {
  static FeedServer server;
  return server;
}
FeedServer& plain_server() {
  static FeedServer server(FeedServer::Scheme::Http);
  return server;
}

class RegionDownload : public ::testing::Test {
 protected:
  void SetUp() override {
    for (auto* server : {https_, plain_}) {
      server->clear_routes();
      // Some tests prove that a refusal came before any request by finding this log empty, so
      // requests of earlier tests must not remain in it.
      server->forget_requests();
    }
  }

  regions::DownloadSettings settings(std::chrono::milliseconds quiet = std::chrono::seconds(60)) const {
    regions::DownloadSettings settings;
    // Lets downloads accept the certificate of the loopback HTTPS server.
    settings.connection.ca_file = https_->ca_file();
    settings.quiet = quiet;
    return settings;
  }

  fs::path folder() const { return scratch_ / "basemaps"; }
  // Looks for the final name and the part file alike, and also holds when the folder was never
  // created.
  bool left_nothing(const std::string& file_name) const {
    return !fs::exists(folder() / file_name) && !fs::exists(folder() / (file_name + ".part"));
  }

  // `hops` redirects from /{name}/0 on, the last one to /{name}/end, which serves `body`.
  void redirect_chain(const std::string& name, int hops, const std::string& body) {
    for (int i = 0; i < hops; ++i) {
      // With 2 hops, /name/0 leads to /name/1 and that one to /name/end. The number of hops is
      // thus the number of redirects followed from /name/0.
      std::string next = i + 1 == hops ? "/" + name + "/end" : "/" + name + "/" + std::to_string(i + 1);
      plain_->route("/" + name + "/" + std::to_string(i), {302, "", {{"Location", next}}});
    }
    plain_->route("/" + name + "/end", {200, body});
  }

  FeedServer* https_ = &https_server();
  FeedServer* plain_ = &plain_server();
  ScratchDir scratch_;
  // settings() reads https_, and members are initialized in the order they are declared, so the
  // server pointer and the scratch folder have to stand above the manager.
  regions::RegionManager manager{scratch_ / "basemaps", settings()};
};

TEST_F(RegionDownload, StreamsIntoPlaceWithProgressInOrder) {
  const std::string head = region_bytes("");
  const std::uint64_t size = head.size() + 3'000'000;
  https_->route("/alps.pmtiles", {.body = head, .filler = 3'000'000});

  // The request holds the id that progress and cancel go by, the file name, the address and the
  // expected size. A size of 0 means that none is given, and then no "size mismatch" arises from
  // it.
  Running download(manager, {"dl-1", "Alps", https_->url("/alps.pmtiles"), size});
  auto region = download.result();
  ASSERT_TRUE(region) << region.error();
  EXPECT_EQ(region->id, "Alps");
  EXPECT_EQ(region->file_name, "Alps.pmtiles");
  EXPECT_EQ(region->bytes, size);
  EXPECT_EQ(region->header, common::base64_encode(pmtiles_fixture("v3-header.bin")));
  EXPECT_EQ(fs::file_size(folder() / "Alps.pmtiles"), size);
  EXPECT_FALSE(fs::exists(folder() / "Alps.pmtiles.part"));

  auto events = download.events();
  ASSERT_GE(events.size(), 2u);
  // The first event comes before any byte is counted and the last one carries the full size, so
  // the page can show both the start and the end.
  EXPECT_EQ(events.front().received, 0u);
  EXPECT_EQ(events.back().received, size);
  for (std::size_t i = 0; i < events.size(); ++i) {
    EXPECT_EQ(events[i].id, "dl-1");
    EXPECT_EQ(events[i].total, size);
    if (i > 0) {
      EXPECT_GE(events[i].received, events[i - 1].received);
    }
  }
}

TEST_F(RegionDownload, WithoutALengthEveryEventCarriesTotalZero) {
  // Neither the server nor the request gives a size, so the total stays unknown and is reported as
  // 0, while the received count still ends at the true size.
  plain_->route("/nolength", {.body = region_bytes("tiles"), .no_length = true});
  Running download(manager, {"dl", "Somewhere", plain_->url("/nolength"), 0});
  auto region = download.result();
  ASSERT_TRUE(region) << region.error();
  EXPECT_EQ(region->bytes, region_bytes("tiles").size());
  for (const auto& event : download.events()) EXPECT_EQ(event.total, 0u);
  EXPECT_EQ(download.events().back().received, region_bytes("tiles").size());
}

TEST_F(RegionDownload, RefusalsLeaveNoFileBehind) {
  const std::string body = region_bytes("tiles");
  plain_->route("/region", {200, body});
  plain_->route("/short", {200, pmtiles_fixture("v3-short.bin")});
  plain_->route("/old", {200, pmtiles_fixture("v2-header.bin") + "tiles"});
  plain_->route("/missing", {404, "no"});
  const fs::path local = scratch_ / "local.pmtiles";
  test_support::write_file(local, body);
  // The target exists and is a valid region, so the scheme is the one reason to refuse it. The
  // error names the address first asked for, not the one redirected to.
  plain_->route("/to-file", {302, "", {{"Location", "file://" + local.string()}}});
  // Nothing listens on this port, so the connection itself fails. The reason after the last ": "
  // is the system's wording and is left out of the comparison.
  const std::string nothing_there = "http://127.0.0.1:" + std::to_string(test_support::closed_port()) + "/x";

  struct Case {
    std::string url;
    std::uint64_t expected;
    std::string error;  // the whole text, or its beginning when it ends in ": "
  };
  // The expected size is off by one byte in either direction. The two "invalid" bodies arrive
  // whole and fail as regions instead.
  const Case cases[] = {
      {plain_->url("/region"), body.size() + 1, "size mismatch"},
      {plain_->url("/region"), body.size() - 1, "size mismatch"},
      {plain_->url("/short"), 0, "invalid"},
      {plain_->url("/old"), 0, "invalid"},
      {plain_->url("/missing"), 0, "HTTP 404"},
      {nothing_there, 0, "failed to request " + nothing_there + ": "},
      // Only http and https are spoken, on the first request and on every redirect.
      {"file://" + local.string(), 0, "failed to request file://" + local.string() + ": "},
      {plain_->url("/to-file"), 0, "failed to request " + plain_->url("/to-file") + ": "},
  };
  for (const auto& c : cases) {
    // All cases use the name "Alps", so a file left by one of them would turn the next error into
    // "exists".
    Running download(manager, {"dl", "Alps", c.url, c.expected});
    auto region = download.result();
    ASSERT_FALSE(region) << c.url;
    if (c.error.ends_with(": ")) {
      EXPECT_TRUE(region.error().starts_with(c.error)) << region.error();
    } else {
      EXPECT_EQ(region.error(), c.error) << c.url;
    }
    EXPECT_TRUE(left_nothing("Alps.pmtiles")) << c.url;
  }
}

TEST_F(RegionDownload, ABodyPastTheExpectedSizeIsStoppedThere) {
  // Far more than the socket buffers hold: the server cannot send it all when the download stops.
  const Route huge = {.body = region_bytes(), .filler = 48 << 20};
  Route unannounced = huge;
  unannounced.no_length = true;
  struct Case {
    const char* name;
    std::string path;
    Route route;
  };
  // The first route announces a length other than 4096, so the head is enough to refuse it. The
  // second announces none, and the arriving bytes have to be counted.
  const Case cases[] = {
      {"announced longer", "/announced", huge},
      {"arriving longer", "/unannounced", unannounced},
  };
  for (const auto& c : cases) {
    plain_->route(c.path, c.route);
    Running download(manager, {"dl", "Alps", plain_->url(c.path), 4096});
    EXPECT_EQ(download.result().error(), "size mismatch") << c.name;
    EXPECT_TRUE(left_nothing("Alps.pmtiles")) << c.name;
    // The answer alone could also come after reading 48 MiB to the end; this shows that the
    // transfer was broken off.
    EXPECT_FALSE(plain_->sent_whole_body(c.path)) << c.name;
  }
}

// A region past the largest, or one that would leave the disk less than the margin free, is
// refused before the part file is made when its size is known, else stopped while it arrives;
// nothing is left behind. The disk here is a stand-in that fills as the part file grows.
TEST_F(RegionDownload, TheLargestRegionAndTheFreeMarginStopADownload) {
  constexpr std::uint64_t kLargest = 1 << 20;
  constexpr std::uint64_t kMargin = 1 << 30;
  const Route announced = {.body = region_bytes(), .filler = 3 << 20};
  Route unannounced = announced;
  unannounced.no_length = true;
  plain_->route("/announced", announced);
  plain_->route("/unannounced", unannounced);
  const std::string too_large = "download failed: the region is larger than 1048576 bytes, the most a region may hold";
  const std::string no_room =
      "download failed: the disk of " + folder().string() + " would have less than 1073741824 bytes free";

  struct Case {
    const char* name;
    std::string path;
    std::uint64_t expected;
    std::uint64_t largest;
    std::uint64_t room;  // free beyond the margin before the download
    std::string error;
  };
  // One limit is out of reach in each case: 1ull << 40 bytes of room for the first three,
  // kLargestRegion for the others. In the second case the expected size equals the true one, so
  // the refusal cannot come from a mismatch. The announced body has over 3145728 bytes, against
  // limits of 1048576.
  const Case cases[] = {
      {"announced past the largest", "/announced", 0, kLargest, 1ull << 40, too_large},
      {"expected past the largest", "/announced", announced.body.size() + announced.filler, kLargest, 1ull << 40, too_large},
      {"arriving past the largest", "/unannounced", 0, kLargest, 1ull << 40, too_large},
      {"announced past the room", "/announced", 0, regions::kLargestRegion, 1 << 20, no_room},
      {"arriving past the room", "/unannounced", 0, regions::kLargestRegion, 1 << 20, no_room},
      {"no room from the start", "/unannounced", 0, regions::kLargestRegion, 0, no_room},
  };
  for (const auto& c : cases) {
    regions::DownloadSettings limited = settings();
    limited.largest = c.largest;
    limited.free_margin = kMargin;
    const fs::path part = folder() / "Alps.pmtiles.part";
    // With 1048576 bytes of room and 524288 written, this gives the margin plus 524288. From
    // 1048576 written bytes on it stays at the margin, as std::min keeps the unsigned subtraction
    // from going further. A download has to be stopped by the bytes it is about to add.
    limited.free_space = [&, room = c.room](const fs::path&) -> common::Result<std::uint64_t> {
      std::error_code error;
      const std::uint64_t written = fs::exists(part, error) ? fs::file_size(part, error) : 0;
      return kMargin + room - std::min(room, written);
    };
    regions::RegionManager limited_manager(folder(), limited);
    Running download(limited_manager, {"dl", "Alps", plain_->url(c.path), c.expected});
    auto region = download.result();
    ASSERT_FALSE(region) << c.name;
    EXPECT_EQ(region.error(), c.error) << c.name;
    EXPECT_TRUE(left_nothing("Alps.pmtiles")) << c.name;
  }
}

// A size the page gives is held to the largest region and the free margin before anything is
// asked of the server: neither a server announcing another size nor one that never answers
// hides the refusal.
TEST_F(RegionDownload, AnExpectedSizePastTheLimitsIsRefusedBeforeAnyRequest) {
  constexpr std::uint64_t kLargest = 1 << 20;
  constexpr std::uint64_t kMargin = 1 << 30;
  plain_->route("/announced", {.body = region_bytes()});
  // The delay is longer than the quiet limit of 60 seconds and than kLongest, so a download that
  // did ask would end with another error.
  plain_->route("/silent", {.body = region_bytes(), .delay_seconds = 600});
  const std::string too_large = "download failed: the region is larger than 1048576 bytes, the most a region may hold";
  const std::string no_room =
      "download failed: the disk of " + folder().string() + " would have less than 1073741824 bytes free";
  regions::DownloadSettings limited = settings();
  limited.largest = kLargest;
  limited.free_margin = kMargin;
  // The free space beyond the margin is half the largest region, 524288 bytes, so a size can be
  // allowed by the one limit and still fail the other.
  limited.free_space = [](const fs::path&) -> common::Result<std::uint64_t> { return kMargin + kLargest / 2; };
  regions::RegionManager limited_manager(folder(), limited);
  // 1048577 bytes break both limits, and the largest region is the one reported. 1048576 bytes are
  // just allowed as a size but need twice the room there is.
  const std::tuple<const char*, std::uint64_t, std::string> cases[] = {
      {"/announced", kLargest + 1, too_large},
      {"/silent", kLargest + 1, too_large},
      {"/silent", kLargest, no_room},
  };
  for (const auto& [path, expected, error] : cases) {
    Running download(limited_manager, {"dl", "Alps", plain_->url(path), expected});
    EXPECT_EQ(download.result().error(), error) << path << " " << expected;
    EXPECT_TRUE(left_nothing("Alps.pmtiles")) << path;
  }
  // Shows that the three refusals were made from the request's own size.
  EXPECT_TRUE(plain_->requests().empty());
}

TEST_F(RegionDownload, APartFileInTheWayIsReplacedNeverWrittenThrough) {
  const fs::path outside = scratch_ / "outside";
  test_support::write_file(outside, "not the download's");
  fs::create_directories(folder());
  // Opening this name for writing in the ordinary way would follow the link and overwrite the file
  // outside the folder, so the download has to put a new file in its place.
  fs::create_symlink(outside, folder() / "Alps.pmtiles.part");
  test_support::write_file(folder() / "Bern.pmtiles.part", "left by a crash");
  plain_->route("/region", {200, region_bytes()});

  for (const char* name : {"Alps", "Bern"}) {
    Running download(manager, {"dl", name, plain_->url("/region"), 0});
    auto region = download.result();
    ASSERT_TRUE(region) << name << ": " << region.error();
    const fs::path file = folder() / region->file_name;
    // A link merely renamed into place would still be a link under the region's name.
    EXPECT_FALSE(fs::is_symlink(file)) << name;
    EXPECT_EQ(test_support::read_file(file), region_bytes()) << name;
  }
  EXPECT_EQ(test_support::read_file(outside), "not the download's");
}

TEST_F(RegionDownload, ChecksTheNameAndTheDestinationBeforeAnyRequest) {
  // The route would serve a valid region, so the refusals below cannot come from the server.
  plain_->route("/region", {200, region_bytes()});
  fs::create_directories(folder());
  test_support::write_file(folder() / "Alps.pmtiles", "kept");
  // "alps/../x" breaks two rules, and the path separator is the one reported.
  const std::pair<const char*, const char*> cases[] = {
      {"Alps", "exists"},
      {"alps/../x", "region name must not contain a path separator: alps/../x"},
      {"..", "region name must not contain '..': .."},
  };
  for (auto [file_name, error] : cases) {
    Running download(manager, {"dl", file_name, plain_->url("/region"), 0});
    EXPECT_EQ(download.result().error(), error);
  }
  EXPECT_TRUE(plain_->requests().empty());
  EXPECT_EQ(test_support::read_file(folder() / "Alps.pmtiles"), "kept");
}

TEST_F(RegionDownload, FollowsTenRedirectsButNotEleven) {
  redirect_chain("ten", 10, region_bytes());
  redirect_chain("eleven", 11, region_bytes());
  // The chain starts at /ten/0, so the first request is answered by the first of the ten
  // redirects, and the body comes with the eleventh request.
  Running ten(manager, {"dl", "Ten", plain_->url("/ten/0"), 0});
  EXPECT_TRUE(ten.result());
  Running eleven(manager, {"dl", "Eleven", plain_->url("/eleven/0"), 0});
  auto refused = eleven.result();
  ASSERT_FALSE(refused);
  // The message names the address the download began with, not the one where it gave up.
  EXPECT_TRUE(refused.error().starts_with("failed to request " + plain_->url("/eleven/0") + ": ")) << refused.error();
  EXPECT_TRUE(left_nothing("Eleven.pmtiles"));
}

TEST_F(RegionDownload, AQuietConnectionEndsTheDownload) {
  // The limit is one second here, far below the 30 seconds of the late head, so both cases end by
  // the quiet limit and not by an answer.
  regions::RegionManager quick(folder(), settings(std::chrono::seconds(1)));
  // A head that never comes, and a body that stops after 300 bytes.
  plain_->route("/no-head", {.body = region_bytes(), .delay_seconds = 30});
  // No one opens this gate, so the body stops for good after 300 bytes, and the limit has to apply
  // between bytes as well as before the head.
  plain_->route("/stalls", {.body = region_bytes(std::string(1000, 't')), .gate = "never", .gate_after = 300});
  for (const char* path : {"/no-head", "/stalls"}) {
    Running download(quick, {"dl", "Alps", plain_->url(path), 0});
    EXPECT_EQ(download.result().error(), "the connection went quiet: nothing arrived for 1 seconds") << path;
    EXPECT_TRUE(left_nothing("Alps.pmtiles")) << path;
  }
}

TEST_F(RegionDownload, CancelWhileWaitingForTheHeadCreatesNoFile) {
  plain_->route("/slow", {.body = region_bytes(), .delay_seconds = 30});
  Running download(manager, {"dl-head", "Alps", plain_->url("/slow"), 0});
  // The server logs a request before it waits.
  while (plain_->requests().empty()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // The logged request shows that the download has begun, and the 30 second delay keeps it waiting
  // for the head when the cancel arrives.
  EXPECT_EQ(regions::region_cancel(manager, "dl-head")->dump(), "null");
  EXPECT_EQ(download.result().error(), "canceled");
  EXPECT_TRUE(left_nothing("Alps.pmtiles"));
  // The first event belongs to a download whose head has arrived, so a cancel before that leaves
  // none.
  EXPECT_TRUE(download.events().empty());
}

TEST_F(RegionDownload, CancelWhileReceivingRemovesThePartFile) {
  plain_->route("/held", {.body = region_bytes(std::string(1000, 't')), .gate = "held", .gate_after = 500});
  Running download(manager, {"dl-body", "Alps", plain_->url("/held"), 0});
  // By the first event the part file exists, and the gate holds the rest of the body back, so the
  // download cannot finish before it is canceled.
  download.wait_for_events(1);
  EXPECT_TRUE(fs::exists(folder() / "Alps.pmtiles.part"));
  regions::region_cancel(manager, "dl-body");
  EXPECT_EQ(download.result().error(), "canceled");
  EXPECT_TRUE(left_nothing("Alps.pmtiles"));
}

TEST_F(RegionDownload, CancelAfterTheAnswerChangesNothing) {
  plain_->route("/region", {200, region_bytes()});
  Running download(manager, {"dl", "Alps", plain_->url("/region"), 0});
  // Waiting for the result puts the cancel after the end for certain. Cancel answers null for an
  // id that is done and for one it never knew, and the finished file stays.
  ASSERT_TRUE(download.result());
  EXPECT_EQ(regions::region_cancel(manager, "dl")->dump(), "null");
  EXPECT_EQ(regions::region_cancel(manager, "never-started")->dump(), "null");
  EXPECT_TRUE(fs::exists(folder() / "Alps.pmtiles"));
}

TEST_F(RegionDownload, TwoDownloadsOfOneFileNameNeverShareAPartFile) {
  plain_->route("/held", {.body = region_bytes(std::string(1000, 't')), .gate = "first", .gate_after = 500});
  plain_->route("/region", {200, region_bytes("other")});
  Running first(manager, {"one", "Alps", plain_->url("/held"), 0});
  // From here on the first download has its part file and is held at the gate, so the other two
  // meet it halfway.
  first.wait_for_events(1);
  // The blanks are dropped and the ending is matched in any case, but the capitals of the name
  // itself count: this becomes "alps.pmtiles", with a part file of its own.
  Running second(manager, {"two", " alps.PMTILES ", plain_->url("/region"), 0});
  Running same(manager, {"three", "Alps", plain_->url("/region"), 0});
  // No finished "Alps.pmtiles" is there yet; the running download is enough to claim the name.
  EXPECT_EQ(same.result().error(), "exists");
  ASSERT_TRUE(second.result());  // another file on a case-sensitive file system
  plain_->open_gate("first");
  auto region = first.result();
  ASSERT_TRUE(region) << region.error();
  // The bytes are those of the first download alone, with nothing of "other" mixed in.
  EXPECT_EQ(test_support::read_file(folder() / "Alps.pmtiles"), region_bytes(std::string(1000, 't')));
}

TEST_F(RegionDownload, ADownloadThatEndsLeavesTheNewerOneUnderItsIdCancellable) {
  plain_->route("/a", {.body = region_bytes(std::string(1000, 'a')), .gate = "a", .gate_after = 500});
  plain_->route("/b", {.body = region_bytes(std::string(1000, 'b')), .gate = "b", .gate_after = 500});
  // Both downloads have the id "same" but write different files. Waiting for the first event of
  // the older makes sure that it is running before the newer one takes over the id.
  Running older(manager, {"same", "A", plain_->url("/a"), 0});
  older.wait_for_events(1);
  Running newer(manager, {"same", "B", plain_->url("/b"), 0});
  newer.wait_for_events(1);

  plain_->open_gate("a");
  ASSERT_TRUE(older.result());
  // The older download has ended and must have given up just its own registration. Had it removed
  // whatever stands under the id, this cancel would reach nothing, and the newer one would stay
  // held at gate "b", which no one opens.
  regions::region_cancel(manager, "same");
  EXPECT_EQ(newer.result().error(), "canceled");
  EXPECT_TRUE(left_nothing("B.pmtiles"));
}

}  // namespace
