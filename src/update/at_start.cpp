/*
 * Decides during the start whether a held installer is installed now, and restarts into the new
 * AppImage if so. settle_held_update first goes through what the record and the inputs alone can
 * settle; a Step then asks the feed, verifies the download and replaces the file. Outcomes that
 * make the held copy useless clear the store, while the others leave it for a later hand-over. The
 * hand-over is recorded before the AppImage is touched, so a failed replacement is not repeated at
 * the next start.
 */
#include "update/at_start.hpp"

#include <cstdlib>
#include <variant>

#include <fmt/format.h>

#include "common/now_ms.hpp"
#include "common/regular_file.hpp"
#include "http/service.hpp"
#include "http/within.hpp"
#include "journal/journal.hpp"
#include "shell/termination.hpp"
#include "update/appimage.hpp"
#include "update/bundle_kind.hpp"
#include "update/feed.hpp"
#include "update/fetch_offer.hpp"
#include "update/read_and_verify.hpp"
#include "update/updater.hpp"
#include "update/version.hpp"

namespace update {
namespace {

constexpr std::string_view kStillInstallable = "Restart in About or tray Quit can still install it";

std::string_view moment_words(Moment moment) {
  switch (moment) {
    case Moment::Start: return "at start";
    case Moment::Restart: return "by Restart in About";
    case Moment::Quit: return "by tray Quit";
  }
  return "";
}

// Whole units, rounded down.
std::string age(std::uint64_t now, std::uint64_t then) {
  // A clock set back since the hand-over gives 0 instead of wrapping round to a huge unsigned
  // number.
  std::uint64_t ms = now >= then ? now - then : 0;
  // Each unit starts at two of it: 119'999 ms is "119 s" and 120'000 ms is "2 min", 7'200'000 ms
  // is "2 h" and 172'800'000 ms is "2 days".
  if (ms < 120'000) return fmt::format("{} s", ms / 1000);
  if (ms < 7'200'000) return fmt::format("{} min", ms / 60'000);
  if (ms < 172'800'000) return fmt::format("{} h", ms / 3'600'000);
  return fmt::format("{} days", ms / 86'400'000);
}

std::uint64_t whole_seconds(std::chrono::milliseconds limit) {
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(limit).count());
}

// Whether the feed still offers the held version; a reason not to ask is a NoAnswer.
FeedSays ask_feed(const HeldManifest& record, const AtStart& in) {
  if (!record.feed) return NoAnswer{"its record names no feed"};
  auto url = feed_url(*record.feed);
  if (!url) return NoAnswer{url.error()};
  if (url->scheme != "https") return NoAnswer{fmt::format("the feed {} is not https", *record.feed)};

  std::string address = fill_endpoint(url->text, in.running_version, in.package_kind);

  // The job captures its own copies of the address and the client, so it holds no reference into
  // this frame.
  auto client = in.feed_client;
  auto says = http::within<FeedSays>(in.feed_wait, [address, client] { return fetch_offer(address, client); });
  if (!says) return NoAnswer{fmt::format("no answer in {} s", whole_seconds(in.feed_client.timeout))};
  return *std::move(says);
}

// The part of the decision that needs the feed and the download. It keeps only references, so the
// store, journal, inputs and record must outlive it. install() dereferences the AppImage path and
// the updater settings unchecked: the caller makes sure both are there.
class Step {
 public:
  Step(const HeldStore& store, const journal::Journal& journal, const AtStart& in, const HeldManifest& record)
      : store_(store), journal_(journal), in_(in), record_(record), held_(record.version) {}

  // Answers the AppImage to restart from, or nothing.
  std::optional<std::filesystem::path> decide(const Version& held) {
    FeedSays says = ask_feed(record_, in_);
    // Having no answer does not count against the held version, or a start without a network could
    // not install it. The signature is still verified in install().
    if (auto* none = std::get_if<NoAnswer>(&says)) {
      journal_.note(fmt::format("the feed could not be asked whether it still offers {} ({}); going by the last check",
                                held_, none->reason));
      return install();
    }
    if (std::holds_alternative<OffersNothing>(says)) return remove("the feed no longer offers it");
    const auto& offers = std::get<Offers>(says);
    auto offered = parse_version(offers.version);
    if (!offered) return remove(fmt::format("the feed now offers {}", offers.version));
    // With 1.0 running, 1.1 held and 1.2 offered, 1.1 goes in now rather than waiting for another
    // download.
    if (*offered > held) {
      journal_.note(fmt::format("the feed now offers {}; {} is installed first and {} follows at the next start",
                                offers.version, held_, offers.version));
      return install();
    }
    if (*offered == held) {
      // Equal version numbers do not prove the same build; the signature tells two builds of one
      // version apart.
      if (offers.signature == record_.signature) return install();
      return remove(fmt::format("the feed now offers a different build of {}", offers.version));
    }
    return remove(fmt::format("the feed now offers {}, which is older: {} was withdrawn", offers.version, held_));
  }

 private:
  // Ends the held copy for good: later starts find nothing to settle.
  std::optional<std::filesystem::path> remove(const std::string& reason) {
    store_.clear();
    journal_.note(fmt::format("not installing {} at start, and removed the held copy: {}", held_, reason));
    return std::nullopt;
  }

  // Leaves the download and its record on disk, so Restart or tray Quit can still use them.
  std::optional<std::filesystem::path> keep(const std::string& reason) {
    journal_.note(fmt::format("not installing {} at start: {}", held_, reason));
    return std::nullopt;
  }

  std::optional<std::filesystem::path> install() {
    auto file = common::open_own(store_.installer_path());
    if (!file) return remove(fmt::format("the download could not be opened: {}", file.error()));
    // The bytes verified here are the same ones written over the AppImage below; the file is not
    // read a second time in between.
    auto bytes = read_and_verify(file->fd.get(), record_, in_.updater->pubkey);
    if (!bytes) return remove(bytes.error());
    if (!is_appimage(*bytes)) return keep(fmt::format("the download is not an AppImage. {}", kStillInstallable));

    // Must come before the replacement: if that fails or the program dies during it, the next
    // start finds the mark and stops there instead of trying again.
    if (auto marked = store_.mark_handed_over(held_, HandOver{in_.clock(), Moment::Start}); !marked) {
      return keep(fmt::format("could not record that it is being installed ({}), and without that record a failed "
                              "install would be tried at every start",
                              marked.error()));
    }
    const auto& appimage = *in_.appimage;
    if (auto replaced = replace_appimage(appimage, *bytes); !replaced) {
      return keep(fmt::format("the AppImage at {} could not be replaced ({}); it is not tried again at start. {}",
                              appimage.string(), replaced.error(), kStillInstallable));
    }
    journal_.note(fmt::format("installing {} at start: this was {}. Its AppImage is in place and is being started",
                              held_, in_.running_version));
    // The store is not cleared here. The new program does that at its own start, when it finds the
    // held version equal to the running one.
    return appimage;
  }

  const HeldStore& store_;
  const journal::Journal& journal_;
  const AtStart& in_;
  const HeldManifest& record_;
  const std::string& held_;
};

}  // namespace

AtStart at_start_inputs(const shell::Config& config, std::string_view running_version) {
  // A missing APPIMAGE or unusable updater settings are no failure yet: each is carried in its
  // field and noted only if a held version gets far enough to need it.
  return AtStart{
      std::string(running_version),
      std::string(bundle_kind()),
      appimage_path(std::getenv("APPIMAGE")),
      updater_config(config),
      [] { return common::now_ms(); },
      http::service_client(running_version, std::chrono::seconds(5)),
      std::chrono::seconds(6),
  };
}

// The order of the tests matters: first those that make the copy useless and clear it, then those
// that only rule out installing at this start. The feed comes last, so a start with nothing to
// install does not wait for the network.
std::optional<std::filesystem::path> settle_held_update(const HeldStore& store, const AtStart& in) {
  journal::Journal journal(store.folder());
  auto read = store.manifest();
  std::uint64_t now = in.clock();
  if (!read) {
    store.clear();
    journal.note(fmt::format("removed the held update: its record could not be read ({})", read.error()));
    return std::nullopt;
  }
  // No record, so nothing is held: the one way out that writes no note.
  if (!*read) return std::nullopt;
  const HeldManifest& record = **read;
  const std::string& held = record.version;
  const std::string& running = in.running_version;

  auto held_version = parse_version(held);
  auto running_version = parse_version(running);
  if (!held_version || !running_version) {
    store.clear();
    journal.note(fmt::format("removed the held update {}: it cannot be compared with the running {}", held, running));
    return std::nullopt;
  }
  // Covers equal and older alike. Held 1.2 with 1.2 running and a recorded hand-over means that
  // installer did its work; without the record, or with 1.3 running, the newer program came
  // another way.
  if (!(*held_version > *running_version)) {
    store.clear();
    if (record.handed_over && *held_version == *running_version) {
      journal.note(fmt::format("{} is running: its installer was run {}; removed the held copy", running,
                               moment_words(record.handed_over->by)));
    } else {
      journal.note(fmt::format("{} is running; removed the held copy of {}", running, held));
    }
    return std::nullopt;
  }
  // Handed over, yet the running version is still older, so that attempt did not take effect.
  // Stopping here prevents a loop of install and restart.
  if (record.handed_over) {
    journal.note(fmt::format(
        "not installing {} at start: its installer was already run {}, {} ago, and this is still {}. {}", held,
        moment_words(record.handed_over->by), age(now, record.handed_over->at), running, kStillInstallable));
    return std::nullopt;
  }
  if (in.package_kind == "deb" || in.package_kind == "rpm") {
    journal.note(fmt::format("not installing {} at start: this copy came as a .{} package, which the system installs "
                             "behind a password. Restart in About or tray Quit installs it",
                             held, in.package_kind));
    return std::nullopt;
  }
  if (in.package_kind != "appimage") {
    journal.note(
        fmt::format("this build did not come as a package, so the held update {} is left alone at start", held));
    return std::nullopt;
  }
  // This test and the next are what allow install() to dereference both values.
  if (!in.appimage) {
    journal.note(fmt::format("not installing {} at start: this AppImage did not say where its file is", held));
    return std::nullopt;
  }
  if (!in.updater) {
    journal.note(fmt::format("not installing {} at start: {}", held, in.updater.error()));
    return std::nullopt;
  }
  return Step(store, journal, in, record).decide(*held_version);
}

void at_start(shell::App& app, const HeldStore& store, const AtStart& inputs) {
  // By the time this answers a path, the hand-over is recorded and the file replaced; only the
  // restart is left.
  auto program = settle_held_update(store, inputs);
  if (!program) return;
  // A termination signal during the start ends the program: the new one, already in place, runs
  // at the next start instead.
  if (shell::termination_requested()) {
    journal::Journal(store.folder())
        .note("the program was told to end while it started, so the AppImage now in place starts the next time");
    return;
  }
  // The new program takes the single instance's name once this process has gone.
  app.restart(*program);
}

void at_start(shell::App& app, const std::filesystem::path& held_folder, std::string_view running_version) {
  // Both temporaries live until the call returns, which covers the references the Step keeps to
  // them.
  at_start(app, HeldStore(held_folder), at_start_inputs(app.config(), running_version));
}

}  // namespace update
