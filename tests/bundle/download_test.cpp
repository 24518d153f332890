/*
 * Downloads offered archives from a local feed server and checks what is kept, refused or left for
 * another try. An offer enters the manager either through a real check, with `checked`, or
 * directly, with `offered`, which lets a test offer what a check would turn down.
 * `bundle_download` then fetches the archive, verifies it, saves it and records it as waiting, and
 * reports progress into an `EventLog`. A success uses up the offer, while the refusals and
 * failures tested here leave it in the cell.
 */
#include <gtest/gtest.h>

#include <thread>

#include "bundle/commands.hpp"
#include "bundle_fixture.hpp"
#include "events.hpp"
#include "feed_server.hpp"
#include "file_size_limit.hpp"
#include "zip_maker.hpp"

using test_support::EventLog;
using test_support::FeedServer;
using test_support::finish;
using test_support::kHost;
using test_support::Route;
using test_support::signed_bundle;
using test_support::SignedBundle;
using test_support::text_of;

namespace {

const std::string kFeedPath = "/api/desktop/bundle/linux/" + kHost;
// The largest size a bundle may have: 60 * 1024 * 1024 bytes. An announced size equal to it is
// still accepted.
constexpr std::uint64_t kLimit = 62'914'560;

class BundleDownloadTest : public test_support::BundleFixture {
 protected:
  http::Options client() const { return {std::chrono::seconds(60), {}, "", feed_.ca_file(), true}; }

  // Copies the fields from the bundle, so the offer agrees with its archive. A test that wants a
  // refusal changes one field afterwards or serves other bytes at `path`.
  bundle::Offer offer_of(const SignedBundle& b, std::string path = "/archive.zip") const {
    return {b.id, b.fingerprint, b.built, feed_.url(path), b.signature, b.zip.size(), "new maps"};
  }

  // What a check keeps: the offer and the feed base.
  void offered(const bundle::Offer& offer) {
    // The cell gives access to the manager's own values, so these assignments reach the next
    // download. The feed base matters too: it ends up in the record of the downloaded bundle.
    auto cell = manager_->offer_cell();
    cell.cell.offer = offer;
    cell.cell.feed_base = feed_.base();
  }

  // A check against the feed that offers `offer`; the archive is served at its address.
  void checked(const bundle::Offer& offer, const std::string& base) {
    // The offer must carry notes, because they are read here without a test. `offer_of` always
    // sets them.
    nlohmann::json json = {{"id", offer.id},       {"fingerprint", offer.fingerprint}, {"built", offer.built},
                           {"url", offer.url},     {"signature", offer.signature},     {"size", offer.size},
                           {"notes", *offer.notes}};
    feed_.route(kFeedPath, {200, json.dump()});
    auto answer = finish(bundle::bundle_check(*manager_, client(), base));
    // A failing ASSERT leaves only this helper; the calling test goes on and then fails at its
    // download.
    ASSERT_TRUE(answer) << answer.error();
    ASSERT_EQ((*answer)["download"], true);
  }

  common::Result<nlohmann::ordered_json> download(EventLog& log) {
    return finish(bundle::bundle_download(*manager_, client(), log.emit()));
  }

  // Compares the whole path, so a request with a query would not be counted under the bare one.
  std::size_t requests_of(const std::string& path) const {
    std::size_t n = 0;
    for (const auto& r : feed_.requests()) n += r.path == path ? 1 : 0;
    return n;
  }

  FeedServer feed_;
};

// Follows one bundle from the check to the record that waits, then a second one that takes its
// place. The spaces around the base in the first check must not reach the record, whose feed is
// compared with the trimmed base.
TEST_F(BundleDownloadTest, DownloadsVerifiesAndLeavesTheBundleWaiting) {
  const auto b = signed_bundle(key_, 'a', 3000);
  feed_.route("/archive.zip", {200, text_of(b.zip)});
  checked(offer_of(b), " " + feed_.base() + " ");
  // Drops whatever the check noted, so that the list compared below holds the download's note
  // alone.
  notes();

  EventLog log;
  auto answer = download(log);
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ((*answer)["waiting"], nlohmann::ordered_json::parse(R"({"id":")" + b.id + R"(","notes":"new maps"})"));
  EXPECT_EQ((*answer)["download"], false);

  auto events = log.events();
  ASSERT_GE(events.size(), 2u);
  for (const auto& e : events) {
    EXPECT_EQ(e.name, "bundle-progress");
    EXPECT_EQ(e.payload["total"], b.zip.size());
  }
  // The last event reports the complete archive, so a progress display ends at its total.
  EXPECT_EQ(events.back().payload["received"], b.zip.size());

  const auto state = on_disk();
  const bundle::Record* waiting = bundle::waiting_bundle(state);
  ASSERT_NE(waiting, nullptr);
  // `record` leaves the notes empty, so those of the offer are added before the two are compared.
  bundle::Record expected = b.record(feed_.base());
  expected.notes = "new maps";
  EXPECT_EQ(*waiting, expected);
  EXPECT_EQ(files(), (std::vector<std::string>{b.id + ".zip", "state.json"}));
  EXPECT_EQ(notes(), (std::vector<std::string>{
                         "bundle " + b.id.substr(0, 12) + " downloaded and verified (" + std::to_string(b.zip.size()) +
                         " bytes): it loads at the next start, or sooner when the window is closed and nothing is "
                         "connected"}));

  // The offer is used up; a later offer replaces the waiting bundle and its archive.
  EXPECT_EQ(download(log).error(), "no bundle to download: the last bundle_check found none, or none has run");
  const auto c = signed_bundle(key_, 'c', 4000);
  feed_.route("/archive.zip", {200, text_of(c.zip)});
  checked(offer_of(c), feed_.base());
  ASSERT_TRUE(download(log));
  EXPECT_EQ(bundle::waiting_bundle(on_disk())->id, c.id);
  // Only the second archive is left: once `c` waits, nothing in the record names the first bundle,
  // and its file is swept away.
  EXPECT_EQ(files(), (std::vector<std::string>{c.id + ".zip", "state.json"}));
}

// The other tests sign with the test's own signer. This one takes signatures from the minisign
// program, in its current and its legacy form, to show that verification accepts both.
TEST_F(BundleDownloadTest, AnArchiveSignedByMinisignItselfIsTaken) {
  // The manager has to hold the public key that belongs to the fixture's secret key, since `key_`
  // does not sign these archives.
  manager_ =
      std::make_shared<bundle::BundleManager>(held_folder_, test_support::fixture_public_key_text(), kHost, slot_);
  for (bool legacy : {false, true}) {
    auto b = signed_bundle(key_, legacy ? 'c' : 'a', 3000);
    // Replaces the signature that `signed_bundle` made with `key_`. Offers carry the signature
    // file as base64 text.
    b.signature = test_support::base64(test_support::minisign_cli_sign(
        test_support::fixture_secret_key(), text_of(b.zip), "a bundle", legacy, dir_.path()));
    feed_.route("/archive.zip", {200, text_of(b.zip)});
    offered(offer_of(b));
    EventLog log;
    auto answer = download(log);
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ((*answer)["waiting"]["id"], b.id);
  }
}

TEST_F(BundleDownloadTest, WithoutALengthTheOfferedSizeIsTheTotal) {
  const auto b = signed_bundle(key_, 'a', 3000);
  feed_.route("/archive.zip", {200, text_of(b.zip), {}, 0, true});
  auto offer = offer_of(b);
  // The offer is 7 bytes too large on purpose, so the announced size and the received size can be
  // told apart below.
  offer.size += 7;
  offered(offer);
  EventLog log;
  ASSERT_TRUE(download(log));
  for (const auto& e : log.events()) EXPECT_EQ(e.payload["total"], offer.size);
  EXPECT_EQ(log.events().back().payload["received"], b.zip.size());
  EXPECT_EQ(bundle::waiting_bundle(on_disk())->size, b.zip.size());  // what came, not what was announced
}

// Checks the limit at both places where it applies: on the announced size, before a request is
// sent, and on the bytes as they arrive, whatever was announced.
TEST_F(BundleDownloadTest, SizeLimits) {
  const auto b = signed_bundle(key_, 'a', 3000);
  const std::string short_id = b.id.substr(0, 12);
  feed_.route("/archive.zip", {200, text_of(b.zip)});
  feed_.route("/endless.zip", {200, "", {}, 0, false, kLimit + 1});
  struct Case {
    const char* name;
    std::uint64_t announced;
    std::string path;
    std::string error;  // empty: downloaded
    std::size_t requests;
  };
  // 62914561 is refused with no request at all. 62914560 passes, although the archive behind it is
  // far smaller, so an announced size that is too high is no reason to refuse. The last case
  // announces 100 bytes and sends one more than the limit, so only counting the body can stop it.
  const Case cases[] = {
      {"announced one byte too many", kLimit + 1, "/archive.zip",
       "bundle " + short_id + " is 62914561 bytes: too large", 0},
      {"announced exactly the largest size", kLimit, "/archive.zip", "", 1},
      {"a body longer than any bundle", 100, "/endless.zip",
       "bundle " + short_id + " download failed: it is larger than a bundle may be", 1},
  };
  for (const auto& c : cases) {
    auto offer = offer_of(b, c.path);
    offer.size = c.announced;
    offered(offer);
    // Two cases use the same path; without this the second would count the requests of the first
    // as well.
    feed_.forget_requests();
    EventLog log;
    auto answer = download(log);
    EXPECT_EQ(answer ? "" : answer.error(), c.error) << c.name;
    EXPECT_EQ(requests_of(c.path), c.requests) << c.name;
    // Progress stops at the limit too: the bytes that go beyond it are never reported as received.
    for (const auto& e : log.events()) EXPECT_LE(e.payload["received"].get<std::uint64_t>(), kLimit) << c.name;
  }
  EXPECT_EQ(notes().size(), 1u);  // only the accepted download is noted
}

// Two kinds of failure are told apart. An archive that arrived and was refused is noted in the
// journal, while a transfer that failed is only answered to the caller. Both keep the offer and
// leave nothing waiting.
TEST_F(BundleDownloadTest, RefusalsAndFailuresKeepTheOffer) {
  const auto good = signed_bundle(key_, 'a', 3000);
  const auto other = signed_bundle(key_, 'c', 3000);
  // Has the same id and build time as `good`, so only the fingerprint can be the reason to refuse
  // it.
  const auto elsewhere = signed_bundle(key_, 'a', 3000, std::string(64, '0'));
  auto changed = good.zip;
  // Flips a single bit in the middle; the length stays the same and the signature still belongs to
  // the unchanged archive.
  changed[changed.size() / 2] ^= 1;
  const std::string not_zip = "not a zip archive";
  FeedServer plain(FeedServer::Scheme::Http);
  plain.route("/archive.zip", {200, text_of(good.zip)});

  const std::string a = good.id.substr(0, 12);
  const std::string refused = "bundle " + a + " was downloaded and refused: ";
  const std::string failed = "bundle " + a + " download failed: ";
  struct Case {
    const char* name;
    Route route;
    std::string signature;
    std::uint64_t built;
    std::string error;  // a prefix of the answer
    bool noted;
  };
  // Apart from the changed byte, the archives come with a signature that matches their bytes, even
  // the text that is no zip. The refusal then has to come from the reason the case names and not
  // from the signature.
  const Case cases[] = {
      {"the archive is another bundle",
       {200, text_of(other.zip)},
       other.signature,
       3000,
       refused + "the feed named " + a + " and the archive is " + other.id.substr(0, 12),
       true},
      {"built at another time",
       {200, text_of(good.zip)},
       good.signature,
       3001,
       refused + "the feed and the archive disagree about when it was built",
       true},
      {"built for another host",
       {200, text_of(elsewhere.zip)},
       elsewhere.signature,
       3000,
       refused + "it was built for another host",
       true},
      {"one byte changed",
       {200, text_of(changed)},
       good.signature,
       3000,
       refused + "the signature does not match the bundle: ",
       true},
      {"not a zip archive", {200, not_zip}, key_.sign(not_zip), 3000, refused + "it is not a zip archive: ", true},
      {"no such archive", {404, "gone"}, good.signature, 3000, failed + "HTTP 404", false},
      {"moved to plain http",
       {302, "", {{"Location", plain.url("/archive.zip")}}},
       good.signature,
       3000,
       failed + "Protocol \"http\" not supported",
       false},
  };
  for (const auto& c : cases) {
    feed_.route("/archive.zip", c.route);
    auto offer = offer_of(good);
    offer.signature = c.signature;
    offer.built = c.built;
    offered(offer);
    EventLog log;
    auto answer = download(log);
    ASSERT_FALSE(answer) << c.name;
    EXPECT_TRUE(answer.error().starts_with(c.error)) << c.name << ": " << answer.error();
    EXPECT_EQ(notes(), c.noted ? std::vector<std::string>{answer.error()} : std::vector<std::string>{}) << c.name;
    // The whole offer is compared, not just its id, so a later try works from the same address and
    // signature.
    EXPECT_EQ(manager_->offer_cell().cell.offer, offer) << c.name;
    EXPECT_FALSE(on_disk().waiting) << c.name;
  }
  EXPECT_TRUE(plain.requests().empty());

  // The floor is checked again on the archive itself.
  slot_ = std::make_shared<bundle::Slot>();
  // The floor has the id of the offered bundle but a build time of 1, far below 3000, so the equal
  // id alone has to cause the refusal. The offer is placed directly, because a check would not
  // have kept it.
  slot_->set_floor({good.id, 1});
  manager_ = std::make_shared<bundle::BundleManager>(held_folder_, key_.public_key_text(), kHost, slot_);
  feed_.route("/archive.zip", {200, text_of(good.zip)});
  offered(offer_of(good));
  EventLog log;
  EXPECT_EQ(download(log).error(), refused + "the bundle built into this version is the same or newer");

  // An archive address on plain http is not asked at all.
  offered(bundle::Offer{good.id, kHost, 3000, plain.url("/archive.zip"), good.signature, 10, std::nullopt});
  EXPECT_TRUE(download(log).error().starts_with(failed + "Protocol \"http\" not supported"));
  EXPECT_TRUE(plain.requests().empty());
}

// A write that fails halfway must leave neither a partial archive nor a record, and the offer has
// to stay for when there is room again.
TEST_F(BundleDownloadTest, ADiskThatFillsUpKeepsNoPartOfTheArchive) {
  const auto b = signed_bundle(key_, 'a', 3000);
  feed_.route("/archive.zip", {200, text_of(b.zip)});
  offered(offer_of(b));
  EventLog log;
  common::Result<nlohmann::ordered_json> answer;
  {
    // Half the archive's size makes the write stop partway with error 27. The block lifts the
    // limit again before the checks below run.
    test_support::FileSizeLimit full(b.zip.size() / 2);
    answer = download(log);
  }
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(),
            "bundle " + b.id.substr(0, 12) + " was downloaded and refused: File too large (os error 27)");
  EXPECT_EQ(files(), std::vector<std::string>{});
  EXPECT_EQ(manager_->offer_cell().cell.offer, offer_of(b));
}

// The body is 48 << 20 = 50331648 bytes, which is below the size limit of 62914560. So it is the
// status that ends the transfer and not the length of the body.
TEST_F(BundleDownloadTest, AnErrorStatusFailsBeforeItsBodyIsRead) {
  const auto b = signed_bundle(key_, 'a', 3000);
  // Far more than the socket buffers hold: the server cannot send it all when the host stops.
  feed_.route("/missing.zip", {404, "gone", {}, 0, false, 48 << 20});
  offered(offer_of(b, "/missing.zip"));
  EventLog log;
  EXPECT_EQ(download(log).error(), "bundle " + b.id.substr(0, 12) + " download failed: HTTP 404");
  EXPECT_TRUE(log.events().empty());
  // Had the host read the body before looking at the status, the server would have been able to
  // send all of it.
  EXPECT_FALSE(feed_.sent_whole_body("/missing.zip"));
}

// Holds one download open on the server while a second is tried, then lets the first end in a
// refusal and shows that a new download can start.
TEST_F(BundleDownloadTest, OneDownloadAtATime) {
  const auto good = signed_bundle(key_, 'a', 3000);
  const auto other = signed_bundle(key_, 'c', 3000);
  // The server holds this body back until `open_gate`, but lets through enough for a first
  // progress event.
  feed_.route("/held.zip", {200, text_of(other.zip), {}, 0, false, 0, "archive", 10});
  feed_.route("/archive.zip", {200, text_of(good.zip)});
  auto held = offer_of(good, "/held.zip");
  // The archive served is `other`, so its signature has to match for the download to get as far as
  // the comparison of ids, where it is refused.
  held.signature = other.signature;
  offered(held);

  EventLog first_log;
  common::Result<nlohmann::ordered_json> first;
  std::thread first_run([&] { first = download(first_log); });
  // Without this wait the second call could come first and be the one that runs.
  first_log.wait_for(1);  // the first download is under way

  EventLog log;
  EXPECT_EQ(download(log).error(), "a bundle download is already running");
  feed_.open_gate("archive");
  // `first` is written by the other thread and may only be read after the join.
  first_run.join();
  ASSERT_FALSE(first);  // refused, so the offer stays for another try
  EXPECT_TRUE(first.error().find("the archive is " + other.id.substr(0, 12)) != std::string::npos) << first.error();

  offered(offer_of(good));
  auto again = download(log);
  EXPECT_TRUE(again) << again.error();
}

// A change of the record that comes between the save of a downloaded archive and its record (here
// a check that sends the running bundle back to the built-in one, with a sweep) leaves the
// archive on disk, and the download then records it as waiting.
TEST_F(BundleDownloadTest, AStateChangeBetweenSaveAndRecordKeepsTheArchive) {
  const auto running = signed_bundle(key_, 'c', 2000);
  bundle::BundleState state;
  state.current = keep(running);
  write(state);
  const auto b = signed_bundle(key_, 'a', 3000);
  feed_.route("/archive.zip", {200, text_of(b.zip)});
  offered(offer_of(b));
  feed_.route(kFeedPath, {204, ""});
  // Runs inside the download, after the archive is saved and before the record names it. At that
  // moment no record refers to the file, which is what a sweep looks for.
  manager_->after_save = [&] {
    // The feed answers 204 while a downloaded bundle is current, so this check makes the built-in
    // bundle wait. The download must then replace that decision with its own.
    auto changed = finish(bundle::bundle_check(*manager_, client(), feed_.base()));
    ASSERT_TRUE(changed) << changed.error();
    EXPECT_EQ(on_disk().waiting, bundle::Waiting{bundle::BuiltIn{}});
  };

  EventLog log;
  auto answer = download(log);
  ASSERT_TRUE(answer) << answer.error();
  auto waiting = on_disk().waiting;
  // The variant is tested first, because `std::get` throws when the built-in bundle is what waits.
  ASSERT_TRUE(waiting && std::holds_alternative<bundle::Record>(*waiting));
  EXPECT_EQ(std::get<bundle::Record>(*waiting).id, b.id);
  // The running bundle's archive stays as well, since the record still names it as current.
  EXPECT_EQ(files(), (std::vector<std::string>{b.id + ".zip", running.id + ".zip", "state.json"}));
}

}  // namespace
