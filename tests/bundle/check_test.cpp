/*
 * Runs `bundle_check` against a local feed server and looks at what it leaves behind: its answer,
 * the offer kept for a later download, the record on disk and the journal. A test sets a route on
 * the server, often writes a starting state, runs `check`, and then compares. The manager lives as
 * long as the test, so a case in a loop inherits the offer cell and the journal of the case before
 * it unless they are cleared. Nothing is downloaded here; an offer only has to be judged.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "bundle/commands.hpp"
#include "bundle_fixture.hpp"
#include "events.hpp"
#include "feed_server.hpp"

using test_support::FeedServer;
using test_support::finish;
using test_support::kFloorBuilt;
using test_support::kFloorId;
using test_support::kHost;
using test_support::Route;
using test_support::signed_bundle;
using test_support::SignedBundle;

namespace {

const std::string kFeedPath = "/api/desktop/bundle/linux/" + kHost;

// The address, signature and size are fillers. A check never fetches the archive, so only the id,
// build time and fingerprint decide how these offers are judged.
std::string offer_json(const std::string& id, std::uint64_t built, const std::string& fingerprint = kHost) {
  return nlohmann::json{{"id", id},
                        {"fingerprint", fingerprint},
                        {"built", built},
                        {"url", "https://127.0.0.1:9/archive.zip"},
                        {"signature", "c2ln"},
                        {"size", 10}}
      .dump();
}

class BundleCheckTest : public test_support::BundleFixture {
 protected:
  // The feed's own CA file goes along so that its https certificate can be verified. The limit is
  // a parameter because the timeout case needs a short one.
  http::Options client(std::chrono::seconds limit = std::chrono::seconds(20)) const {
    return {limit, {}, "", feed_.ca_file(), true};
  }

  common::Result<nlohmann::ordered_json> check(std::string base,
                                               std::chrono::seconds limit = std::chrono::seconds(20)) {
    return finish(bundle::bundle_check(*manager_, client(limit), std::move(base)));
  }

  // Changes each time the record is written: it is renamed into place.
  ino_t record_inode() const {
    // A missing record answers 0, so the first write also shows up as a change.
    struct stat info {};
    if (::stat((manager_->store().folder() / "state.json").c_str(), &info) != 0) return 0;
    return info.st_ino;
  }

  // Answers a copy, so a test can go on looking at the offer without holding the manager's cell.
  std::optional<bundle::Offer> kept_offer() { return manager_->offer_cell().cell.offer; }

  FeedServer feed_;
};

// Each case builds a starting state, lets the feed answer once and compares five results: the
// download flag, the kept offer, what waits, the notes and whether the record was written. The
// flag and the kept offer have to agree, since a later download works from that offer.
TEST_F(BundleCheckTest, DecidesWhatWaitsFromTheOffer) {
  const SignedBundle running = signed_bundle(key_, 'a', 2000);
  const SignedBundle earlier = signed_bundle(key_, 'c', 1500);
  const SignedBundle waiting = signed_bundle(key_, 'd', 2500);
  const std::string fresh(64, 'e');
  const std::string fresh_short = fresh.substr(0, 12);
  // The four flags choose which records the state starts with. Build times are 1000 for the
  // built-in bundle, 1500 for the earlier, 2000 for the running and 2500 for the waiting one.
  struct Case {
    const char* name;
    bool current, previous, bundle_waits, built_in_waits;
    std::vector<std::string> failed;
    std::optional<std::string> offer;  // the feed's answer, none for 204
    bool download;
    std::string waits;  // afterwards: "", "built-in" or the id
    std::vector<std::string> notes;
  };
  const std::string back =
      "the feed offers no bundle newer than the one built into this version: going back to it "
      "at the next reload or start";
  const std::string dropped = "dropped the bundle that was waiting: the feed no longer offers it";
  // The built-in id counts as the built-in bundle even with a build time of 5000, and another id
  // built at exactly 1000 is not newer than the floor. Going back to the built-in bundle only
  // waits where a downloaded one is current; otherwise the waiting bundle is just dropped. The
  // earlier bundle, 1500, is taken although 2000 is running, and needs no download because its
  // archive is on disk. A new bundle, 3000, leaves the one already waiting in place until it has
  // been downloaded.
  const Case cases[] = {
      {"nothing offered, nothing downloaded", false, false, false, false, {}, std::nullopt, false, "", {}},
      {"nothing offered while a bundle runs", true, false, false, false, {}, std::nullopt, false, "built-in", {back}},
      {"nothing offered, the way back already waits",
       true,
       false,
       false,
       true,
       {},
       std::nullopt,
       false,
       "built-in",
       {}},
      {"nothing offered while a download waits", false, false, true, false, {}, std::nullopt, false, "", {dropped}},
      {"the built-in bundle offered",
       true,
       false,
       true,
       false,
       {},
       offer_json(kFloorId, 5000),
       false,
       "built-in",
       {back}},
      {"offered as old as the built-in one",
       false,
       false,
       true,
       false,
       {},
       offer_json(fresh, kFloorBuilt),
       false,
       "",
       {dropped}},
      {"offered for another host",
       true,
       false,
       false,
       false,
       {},
       offer_json(fresh, 3000, std::string(64, '0')),
       false,
       "",
       {"not taking the offered bundle: bundle " + fresh_short + " is for another host"}},
      {"offered after it failed here",
       false,
       false,
       false,
       false,
       {fresh},
       offer_json(fresh, 9000),
       false,
       "",
       {"not taking the offered bundle: bundle " + fresh_short + " was loaded here before and did not start"}},
      {"the running bundle offered", true, false, true, false, {}, offer_json(running.id, 2000), false, "", {dropped}},
      {"the running bundle offered, nothing waits",
       true,
       false,
       false,
       false,
       {},
       offer_json(running.id, 2000),
       false,
       "",
       {}},
      {"the waiting bundle offered", true, false, true, false, {}, offer_json(waiting.id, 2500), false, waiting.id, {}},
      {"the previous bundle offered",
       true,
       true,
       false,
       false,
       {},
       offer_json(earlier.id, 1500),
       false,
       earlier.id,
       {"bundle " + earlier.id.substr(0, 12) +
        " is on disk from before and is what the feed offers again: it loads at the next reload or start"}},
      {"a new bundle offered", true, true, true, false, {}, offer_json(fresh, 3000), true, waiting.id, {}},
  };
  for (const auto& c : cases) {
    bundle::BundleState state;
    if (c.current) state.current = keep(running);
    if (c.previous) state.previous = keep(earlier);
    if (c.bundle_waits) state.waiting = keep(waiting);
    if (c.built_in_waits) state.waiting = bundle::BuiltIn{};
    state.failed = c.failed;
    write(state);
    // Drops what earlier steps noted, so that the comparison below sees the notes of this check
    // alone.
    notes();
    // The manager is shared by the cases: an offer kept by an earlier one would otherwise look
    // like the result of this one.
    manager_->offer_cell().cell.offer.reset();
    feed_.route(kFeedPath, c.offer ? Route{200, *c.offer} : Route{204, ""});
    // Read after the setup's own write, so that only a write made by the check changes it.
    const ino_t before = record_inode();

    auto answer = check(feed_.base());
    ASSERT_TRUE(answer) << c.name << ": " << answer.error();
    EXPECT_EQ((*answer)["download"], c.download) << c.name;
    EXPECT_EQ(kept_offer().has_value(), c.download) << c.name;
    const auto after = on_disk();
    // Waiting has three forms: nothing, a downloaded bundle with a record, or the built-in bundle,
    // which has no record and so no id to show.
    std::string waits = !after.waiting                  ? ""
                        : bundle::waiting_bundle(after) ? bundle::waiting_bundle(after)->id
                                                        : "built-in";
    EXPECT_EQ(waits, c.waits) << c.name;
    EXPECT_EQ(notes(), c.notes) << c.name;
    // Written exactly when what waits changed.
    EXPECT_EQ(record_inode() != before, after.waiting != state.waiting) << c.name;
  }
}

// The first check makes the built-in bundle wait, with one note and one write. The second reaches
// the same decision, finds it already recorded, and neither notes nor writes.
TEST_F(BundleCheckTest, ARepeatedCheckIsSilent) {
  bundle::BundleState state;
  state.current = keep(signed_bundle(key_, 'a', 2000));
  write(state);
  // A 200 answer with the JSON value null means no offer, just as a 204 does.
  feed_.route(kFeedPath, {200, "null"});
  ASSERT_TRUE(check(feed_.base()));
  EXPECT_EQ(notes().size(), 1u);
  const ino_t first = record_inode();
  ASSERT_TRUE(check(feed_.base()));
  EXPECT_TRUE(notes().empty());
  EXPECT_EQ(record_inode(), first);
}

// A good check leaves an offer for bundle `e`; the failing checks after it must leave that offer
// alone, note nothing and write no record.
TEST_F(BundleCheckTest, AFailedCheckKeepsTheEarlierOffer) {
  const std::string fresh(64, 'e');
  feed_.route(kFeedPath, {200, offer_json(fresh, 3000)});
  auto good = check("  " + feed_.base() + "/ ");
  ASSERT_TRUE(good) << good.error();
  EXPECT_EQ((*good)["download"], true);
  // The spaces around the base are trimmed, but its trailing slash is kept as given.
  EXPECT_EQ(manager_->offer_cell().cell.feed_base, feed_.base() + "/");
  notes();

  const std::string prefix = "bundle check against " + feed_.base() + " failed: ";
  struct Case {
    const char* name;
    Route route;
    std::string error;  // after the prefix; empty: any parse error
  };
  // The last offer is well formed and has another id, so the `fresh` comparison below would notice
  // if it were taken. It comes after 3 s, beyond the limit of 1 s.
  const Case cases[] = {
      {"server error", {500, "down"}, "HTTP 500"},
      {"garbage", {200, "<html>"}, ""},
      {"a 63-character id", {200, offer_json(std::string(63, 'e'), 3000)}, "its answer is not a bundle"},
      {"no answer in time", {200, offer_json(std::string(64, 'f'), 4000), {}, 3}, "no answer in 1 s"},
  };
  for (const auto& c : cases) {
    feed_.route(kFeedPath, c.route);
    auto answer = check(" " + feed_.base() + " ", std::chrono::seconds(1));
    ASSERT_FALSE(answer) << c.name;
    // The rest of a parse error is worded by the JSON parser, so only the part before it is
    // compared.
    if (c.error.empty()) {
      EXPECT_TRUE(answer.error().starts_with(prefix + "its answer does not parse: ")) << answer.error();
    } else {
      EXPECT_EQ(answer.error(), prefix + c.error) << c.name;
    }
    ASSERT_TRUE(kept_offer()) << c.name;
    EXPECT_EQ(kept_offer()->id, fresh) << c.name;
  }
  EXPECT_TRUE(notes().empty());
  // Even the good check wrote no record: a bundle that still has to be downloaded changes nothing
  // that waits.
  EXPECT_FALSE(std::filesystem::exists(manager_->store().folder() / "state.json"));
}

// Covers both ways onto plain http: a base that names it directly, and an https feed that
// redirects to it. The plain server counts its requests, so an error text alone is not enough to
// pass.
TEST_F(BundleCheckTest, AsksForThisHostOverHttpsOnly) {
  FeedServer plain(FeedServer::Scheme::Http);
  plain.route(kFeedPath, {204, ""});
  feed_.route("/moved" + kFeedPath, {302, "", {{"Location", plain.url(kFeedPath)}}});
  feed_.route(kFeedPath, {204, ""});

  struct Case {
    std::string base;
    std::string error;  // empty: answered
  };
  const Case cases[] = {
      {plain.base(), "the feed " + plain.base() + " is not https"},
      {feed_.base() + "/?x", "update feed base URL must not carry a query or fragment: \"" + feed_.base() + "/?x\""},
      {feed_.base() + "/moved",
       "bundle check against " + feed_.base() + "/moved failed: Protocol \"http\" not supported"},
      {feed_.base(), ""},
  };
  for (const auto& c : cases) {
    auto answer = check(c.base);
    if (c.error.empty()) {
      EXPECT_TRUE(answer) << answer.error();
    } else {
      ASSERT_FALSE(answer) << c.base;
      EXPECT_TRUE(answer.error().starts_with(c.error)) << answer.error();
    }
  }
  // Neither the direct base nor the redirect reached the plain server.
  EXPECT_TRUE(plain.requests().empty());

  // With a downloaded bundle running, the feed learns which one.
  auto running = signed_bundle(key_, 'a', 2000);
  // The bundle goes straight into the slot and no record names it as current, so the id in the
  // request has to come from the slot.
  slot_->set(*bundle::Loaded::open(running.zip, key_.public_key_text(), running.signature));
  // The loop above already asked this server; without this the count of one would not hold.
  feed_.forget_requests();
  ASSERT_TRUE(check(feed_.base()));
  ASSERT_EQ(feed_.requests().size(), 1u);
  EXPECT_EQ(feed_.requests()[0].path, kFeedPath + "?running=" + running.id);
}

}  // namespace
