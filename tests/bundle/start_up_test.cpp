/*
 * Runs bundle::start_up against a state prepared on disk and checks which bundle ends up being
 * served. A test typically builds signed bundles, stores them with keep(), saves the records with
 * write(), calls start(), and then compares the notes, the served bundle, the saved state and the
 * files left in the store. Start-up prunes records that cannot apply, settles a waiting bundle
 * with its feed, and loads the current one, falling back to the previous or built-in bundle. The
 * returned id names a bundle that still has to confirm it is running; an empty result means there
 * is nothing to watch.
 */
#include "bundle/start_up.hpp"

#include <gtest/gtest.h>

#include "bundle/bundle_id.hpp"
#include "bundle_fixture.hpp"
#include "feed_server.hpp"
#include "zip_maker.hpp"

namespace fs = std::filesystem;
using test_support::FeedServer;
using test_support::kFloorBuilt;
using test_support::kFloorId;
using test_support::kHost;
using test_support::Route;
using test_support::signed_bundle;

namespace {

// The URL, signature and size are fillers: start-up compares the offer's id and `built` with the
// waiting bundle and downloads nothing.
std::string offer_json(const std::string& id, std::uint64_t built) {
  return R"({"id":")" + id + R"(","fingerprint":")" + kHost + R"(","built":)" + std::to_string(built) +
         R"(,"url":"https://cdn.example.org/b.zip","signature":"c2ln","size":10})";
}

// One FeedServer is shared by the whole suite, so SetUp clears its routes and recorded requests.
// Without that, a test that counts requests would also see those of earlier tests.
class BundleStartUpTest : public test_support::BundleFixture {
 protected:
  static void SetUpTestSuite() { feed_ = new FeedServer(); }
  static void TearDownTestSuite() { delete feed_; }
  void SetUp() override {
    BundleFixture::SetUp();
    feed_->clear_routes();
    feed_->forget_requests();
  }

  // Two limits apply: the client's own 5 s timeout, and `wait`, which caps the whole question at
  // start. The default of 6 s lies above the timeout, so the cap matters only in a test that
  // passes a smaller value.
  bundle::FeedAtStart feed(std::chrono::milliseconds wait = std::chrono::seconds(6)) const {
    return {http::Options{std::chrono::seconds(5), {}, http::user_agent("1.16.2"), feed_->ca_file(), true}, wait};
  }
  std::optional<std::string> start(std::chrono::milliseconds wait = std::chrono::seconds(6)) {
    return bundle::start_up(*manager_, feed(wait));
  }
  static std::string feed_path() { return "/api/desktop/bundle/linux/" + kHost; }

  static FeedServer* feed_;
};

FeedServer* BundleStartUpTest::feed_ = nullptr;

TEST_F(BundleStartUpTest, NothingRecordedServesTheBuiltInBundle) {
  EXPECT_EQ(start(), std::nullopt);
  EXPECT_EQ(served(), "built-in");
  EXPECT_TRUE(notes().empty());
  // Comparing the raw text pins the key order and the explicit nulls of the saved format, which a
  // comparison of parsed states would miss.
  EXPECT_EQ(test_support::read_file(manager_->store().folder() / "state.json"),
            R"({"current":null,"previous":null,"waiting":null,"failed":[]})");
}

TEST_F(BundleStartUpTest, TheFeedSettlesAWaitingBundle) {
  auto waiting = signed_bundle(key_, 'a', 2000);
  auto newer = std::string(64, 'c');
  const std::string a = "aaaaaaaaaaaa";
  const std::string started = "started on bundle " + a + "; waiting for it to say it is running";
  struct Case {
    const char* name;
    std::string feed;  // the waiting record's feed base
    std::optional<Route> route;
    bool promoted;
    std::vector<std::string> notes;
  };
  const std::string closed = "https://127.0.0.1:" + std::to_string(test_support::closed_port());
  // The waiting bundle has `built` 2000. An offer of another bundle at 3000 leaves it valid, so it
  // loads first and the newer one follows later. An offer of another bundle at 2000 is not
  // greater, counts as older, and means the waiting one was withdrawn. A feed that fails, cannot
  // be reached or is not https gives no verdict, so the earlier check stands and the bundle is
  // loaded.
  const Case cases[] = {
      {"still offered", feed_->base() + "/", Route{200, offer_json(waiting.id, 2000)}, true, {started}},
      {"a newer one follows", feed_->base(), Route{200, offer_json(newer, 3000)}, true,
       {"the feed now offers bundle cccccccccccc; " + a + " is loaded first and that one follows", started}},
      {"no longer offered", feed_->base(), Route{204, ""}, false,
       {"not loading bundle " + a + " at start, and removed it: the feed no longer offers it"}},
      {"offers null", feed_->base(), Route{200, "null"}, false,
       {"not loading bundle " + a + " at start, and removed it: the feed no longer offers it"}},
      {"withdrawn for an older one", feed_->base(), Route{200, offer_json(newer, 2000)}, false,
       {"not loading bundle " + a + " at start, and removed it: the feed now offers bundle cccccccccccc, which is older: " +
        a + " was withdrawn"}},
      {"feed broken", feed_->base(), Route{500, ""}, true,
       {"the feed could not be asked whether it still offers bundle " + a + " (HTTP 500); going by the last check",
        started}},
      {"nothing listens", closed, std::nullopt, true,
       {"the feed could not be asked whether it still offers bundle " + a + " (could not connect); going by the last check",
        started}},
      {"plain http", "http://127.0.0.1:9", std::nullopt, true,
       {"the feed could not be asked whether it still offers bundle " + a +
            " (the feed http://127.0.0.1:9 is not https); going by the last check",
        started}},
  };
  for (const auto& c : cases) {
    bundle::BundleState state;
    // keep() puts the archive into the store and returns the record for it; the state reaches the
    // disk only with write().
    state.waiting = keep(waiting, c.feed);
    write(state);
    // Empties the slot, so that a bundle served in the previous case cannot pass for this one's
    // result.
    slot_->set(nullptr);
    if (c.route) feed_->route(feed_path(), *c.route);

    auto watch_id = start();
    EXPECT_EQ(notes(), c.notes) << c.name;
    auto after = on_disk();
    // The waiting place is cleared either way: the record has moved to `current` or has been
    // dropped along with its archive.
    EXPECT_FALSE(after.waiting) << c.name;
    if (c.promoted) {
      EXPECT_EQ(watch_id, waiting.id) << c.name;
      EXPECT_EQ(served(), waiting.id) << c.name;
      ASSERT_TRUE(after.current) << c.name;
      // The attempt is already on disk when start() returns, so a run that dies before confirming
      // still counts.
      EXPECT_EQ(after.current->tries, 1u) << c.name;
      EXPECT_EQ(files(), (std::vector<std::string>{waiting.id + ".zip", "state.json"})) << c.name;
    } else {
      EXPECT_EQ(watch_id, std::nullopt) << c.name;
      EXPECT_EQ(served(), "built-in") << c.name;
      EXPECT_FALSE(after.current) << c.name;
      EXPECT_EQ(files(), std::vector<std::string>{"state.json"}) << c.name;
    }
    // Removes the state and archives, so the next case begins with an empty store.
    fs::remove_all(manager_->store().folder());
  }
  auto asked = feed_->requests();
  // Of the eight cases, the six with a route ask this server once each. The closed port and the
  // plain http address never reach it.
  ASSERT_EQ(asked.size(), 6u);
  EXPECT_EQ(asked[0].path, feed_path());
  EXPECT_EQ(asked[0].headers["user-agent"], "PellucorDesktop/1.16.2");
}

TEST_F(BundleStartUpTest, ASilentFeedIsWaitedForOnlyUpToTheLimit) {
  auto waiting = signed_bundle(key_, 'a', 2000);
  bundle::BundleState state;
  state.waiting = keep(waiting, feed_->base());
  write(state);
  // The 204 would withdraw the bundle if it were waited for, but it comes after 3 s and the cap is
  // 200 ms. Getting the waiting id back therefore shows that start-up went ahead without the
  // answer.
  feed_->route(feed_path(), {204, "", {}, 3});
  EXPECT_EQ(start(std::chrono::milliseconds(200)), waiting.id);
  EXPECT_EQ(notes(), (std::vector<std::string>{
                         "the feed could not be asked whether it still offers bundle aaaaaaaaaaaa (no answer in 5 s); "
                         "going by the last check",
                         "started on bundle aaaaaaaaaaaa; waiting for it to say it is running"}));
}

TEST_F(BundleStartUpTest, RecordsForAnotherHostOrNotNewerArePrunedBeforeTheFeedIsAsked) {
  // Each record breaks a different rule. The first is for another host, the second has a `built`
  // equal to the built-in bundle's, which is not newer, and the third has a high `built` of 5000
  // but the same id as the built-in bundle.
  auto other_host = signed_bundle(key_, 'a', 2000, std::string(64, 'e'));
  auto old = signed_bundle(key_, 'c', kFloorBuilt);
  auto same_as_built_in = signed_bundle(key_, 'b', 5000);
  // The third record is pruned for its id, so the test loses its meaning if the fixture's built-in
  // id changes.
  ASSERT_EQ(same_as_built_in.id, kFloorId);
  bundle::BundleState state;
  state.current = keep(old);
  state.previous = keep(same_as_built_in);
  state.waiting = keep(other_host, feed_->base());
  write(state);
  // The feed would still offer the waiting bundle, so its removal cannot be the feed's doing. The
  // empty request list below confirms that pruning comes before the question.
  feed_->route(feed_path(), {200, offer_json(other_host.id, 2000)});

  EXPECT_EQ(start(), std::nullopt);
  EXPECT_EQ(notes(), (std::vector<std::string>{
                         "removed the running bundle cccccccccccc: the bundle built into this version is the same or newer",
                         "removed the previous bundle bbbbbbbbbbbb: the bundle built into this version is the same or newer",
                         "removed the waiting bundle aaaaaaaaaaaa: it was built for another host"}));
  EXPECT_TRUE(feed_->requests().empty());
  EXPECT_EQ(on_disk(), bundle::BundleState{});
  EXPECT_EQ(files(), std::vector<std::string>{"state.json"});
}

TEST_F(BundleStartUpTest, AWaitingReturnToTheBuiltInBundle) {
  bundle::BundleState state;
  state.current = keep(signed_bundle(key_, 'a', 2000));
  state.current->confirmed = true;
  // `waiting` can hold a BuiltIn marker in place of a record. It outranks even a confirmed current
  // bundle, whose record and archive are both removed.
  state.waiting = bundle::BuiltIn{};
  write(state);
  EXPECT_EQ(start(), std::nullopt);
  EXPECT_EQ(notes(), std::vector<std::string>{"back to the bundle built into this version: the feed offers none newer"});
  EXPECT_EQ(served(), "built-in");
  EXPECT_EQ(on_disk(), bundle::BundleState{});
  EXPECT_EQ(files(), std::vector<std::string>{"state.json"});
}

TEST_F(BundleStartUpTest, LoadingFallsBackWithAReason) {
  auto current = signed_bundle(key_, 'a', 3000);
  auto previous = signed_bundle(key_, 'c', 2000);
  auto stranger = signed_bundle(key_, 'd', 2500);
  auto foreign = signed_bundle(key_, 'a', 3000, std::string(64, 'e'));
  struct Case {
    const char* name;
    std::function<void(bundle::Record&)> spoil;
    std::string reason;
  };
  // Each case gets one check further than a simpler fault would. The stranger's archive comes with
  // its own size and signature, so only its id gives it away. The foreign one also carries the
  // expected id, so what remains is the host it was built for. The malformed id swaps three
  // characters for `../` and keeps its length of 64.
  const Case cases[] = {
      {"truncated archive",
       [&](bundle::Record&) {
         auto path = *manager_->store().archive_path(current.id);
         fs::resize_file(path, current.zip.size() - 1);
       },
       "its archive is " + std::to_string(current.zip.size() - 1) + " bytes, not the " + std::to_string(current.zip.size()) +
           " that were downloaded"},
      {"archive gone", [&](bundle::Record&) { fs::remove(*manager_->store().archive_path(current.id)); },
       "its archive could not be read: No such file or directory (os error 2)"},
      {"another bundle's archive",
       [&](bundle::Record& r) {
         test_support::write_file(*manager_->store().archive_path(current.id), test_support::text_of(stranger.zip));
         r.size = stranger.zip.size();
         r.signature = stranger.signature;
       },
       "its archive is bundle dddddddddddd"},
      {"built for another host",
       [&](bundle::Record& r) {
         test_support::write_file(*manager_->store().archive_path(current.id), test_support::text_of(foreign.zip));
         r.size = foreign.zip.size();
         r.signature = foreign.signature;
       },
       "it was built for another host"},
      {"signature of other bytes", [&](bundle::Record& r) { r.signature = previous.signature; }, ""},
      {"not a bundle id", [&](bundle::Record& r) { r.id = "../" + r.id.substr(3); }, ""},
  };
  for (const auto& c : cases) {
    bundle::BundleState state;
    state.current = keep(current);
    state.previous = keep(previous);
    state.previous->confirmed = true;
    // Has to run after keep(), since several cases change or delete the archive that keep()
    // stored, and before write(), so the altered record is what start-up reads.
    c.spoil(*state.current);
    const std::string spoiled_id = state.current->id;
    write(state);

    // The previous bundle is already confirmed, so falling back to it needs no watch and adds no
    // second note.
    EXPECT_EQ(start(), std::nullopt) << c.name;
    auto texts = notes();
    ASSERT_EQ(texts.size(), 1u) << c.name;
    if (!c.reason.empty()) {
      EXPECT_EQ(texts[0], "not loading bundle aaaaaaaaaaaa: " + c.reason) << c.name;
    } else {
      EXPECT_TRUE(texts[0].starts_with("not loading bundle ")) << texts[0];
    }
    EXPECT_EQ(served(), previous.id) << c.name;
    auto after = on_disk();
    ASSERT_TRUE(after.current) << c.name;
    EXPECT_EQ(after.current->id, previous.id) << c.name;
    EXPECT_FALSE(after.previous) << c.name;
    // A bundle that could not be loaded is not put on the failed list; the list is for bundles
    // that were loaded and never confirmed, as in the third-start test.
    EXPECT_TRUE(after.failed.empty()) << c.name;
    // The rejected archive is gone too, even in the malformed id case, where no record names that
    // file any more.
    EXPECT_EQ(files(), (std::vector<std::string>{previous.id + ".zip", "state.json"})) << c.name;
    fs::remove_all(manager_->store().folder());
  }

  // With nothing to fall back to, the built-in bundle is served.
  bundle::BundleState state;
  state.current = keep(current);
  fs::remove(*manager_->store().archive_path(current.id));
  write(state);
  EXPECT_EQ(start(), std::nullopt);
  EXPECT_EQ(notes(), (std::vector<std::string>{
                         "not loading bundle aaaaaaaaaaaa: its archive could not be read: No such file or directory "
                         "(os error 2)",
                         "started on the bundle built into this version"}));
  EXPECT_EQ(served(), "built-in");
}

TEST_F(BundleStartUpTest, ABundleThatNeverConfirmsIsAbandonedAtTheThirdStart) {
  auto current = signed_bundle(key_, 'a', 3000);
  auto previous = signed_bundle(key_, 'c', 2000);
  bundle::BundleState state;
  state.current = keep(current);
  state.previous = keep(previous);
  state.previous->confirmed = true;
  write(state);

  // Each start() stands for a new run of the program. The first two load the bundle and raise
  // `tries` to 1 and then 2, without a confirmation in between.
  for (std::uint32_t run = 1; run <= 2; ++run) {
    EXPECT_EQ(start(), current.id) << run;
    EXPECT_EQ(on_disk().current->tries, run);
    EXPECT_EQ(notes(), std::vector<std::string>{"started on bundle aaaaaaaaaaaa; waiting for it to say it is running"});
  }
  // This start finds `tries` at 2 and the bundle still unconfirmed, so it does not load it a third
  // time. The id goes on the failed list, the archive is deleted, and the confirmed previous
  // bundle becomes current.
  EXPECT_EQ(start(), std::nullopt);
  EXPECT_EQ(notes(), std::vector<std::string>{
                         "bundle aaaaaaaaaaaa was loaded 2 times and never said it was running: abandoned"});
  EXPECT_EQ(served(), previous.id);
  auto after = on_disk();
  EXPECT_EQ(after.current->id, previous.id);
  EXPECT_EQ(after.failed, std::vector<std::string>{current.id});
  EXPECT_EQ(files(), (std::vector<std::string>{previous.id + ".zip", "state.json"}));
}

TEST_F(BundleStartUpTest, AConfirmedBundleLoadsWithoutAWatch) {
  auto current = signed_bundle(key_, 'a', 3000);
  bundle::BundleState state;
  state.current = keep(current);
  state.current->confirmed = true;
  write(state);
  EXPECT_EQ(start(), std::nullopt);
  EXPECT_EQ(served(), current.id);
  EXPECT_TRUE(notes().empty());
  // The whole state is unchanged, so loading a confirmed bundle does not raise `tries`, however
  // often it is started.
  EXPECT_EQ(on_disk(), state);
  EXPECT_EQ(manager_->running().id, current.id);
  EXPECT_FALSE(manager_->running().built_in);
}

}  // namespace
