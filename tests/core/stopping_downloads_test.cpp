// The program's end cancels the downloads under way: a map region's, a web bundle's and an
// installer's, each from a server that stalls for good after its first bytes. The end returns
// as soon as they have stopped, with nothing of them left on disk. Its own program: a stopped
// run time stays stopped.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "bundle/commands.hpp"
#include "bundle/manager.hpp"
#include "core/configuration.hpp"
#include "core/stopping.hpp"
#include "events.hpp"
#include "feed_server.hpp"
#include "regions/download.hpp"
#include "regions/manager.hpp"
#include "scratch_dir.hpp"
#include "test_signer.hpp"
#include "update/commands.hpp"
#include "update/manager.hpp"

namespace core {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test_support::EventLog;
using test_support::FeedServer;

// Far more than the end takes once the downloads are cancelled, also on a loaded machine; far
// less than any of them would wait for their stalled server.
constexpr auto kLimit = 1min;

// Sends its first bytes, then nothing until the test ends.
test_support::Route stalled(std::size_t bytes) {
  return {.body = std::string(bytes, 'b'), .gate = "never", .gate_after = bytes / 2};
}

template <class T>
runtime::Task<void> dropped(runtime::Task<T> task) {
  (void)co_await std::move(task);
}

runtime::Task<void> region_download(regions::RegionManager& manager, std::string url) {
  std::function<void(const regions::Progress&)> progress = [](const regions::Progress&) {};
  (void)co_await regions::download(manager, {"dl", "Slow", std::move(url), 0}, std::move(progress));
}

// Waits, a minute at most, for `condition`.
template <class Condition>
bool becomes(Condition condition) {
  for (auto until = std::chrono::steady_clock::now() + 1min; std::chrono::steady_clock::now() < until;) {
    if (condition()) return true;
    std::this_thread::sleep_for(5ms);
  }
  return false;
}

TEST(StoppingDownloads, TheEndCancelsEveryDownloadAndLeavesNothingOfIt) {
  test_support::ScratchDir dir;
  FeedServer server;
  server.route("/region", stalled(1 << 20));
  server.route("/bundle.zip", stalled(1 << 20));
  server.route("/setup.deb", stalled(1 << 20));
  const test_support::TestKey key = test_support::TestKey::generate();
  const fs::path held = dir / "update";

  auto app = shell::App::headless(build_configuration());
  regions::DownloadSettings settings;
  settings.connection.ca_file = server.ca_file();
  settings.quiet = 1h;
  auto regions_manager = std::make_shared<regions::RegionManager>(dir / "basemaps", settings);
  auto bundles = std::make_shared<bundle::BundleManager>(held, key.public_key_text(), std::string(64, 'f'),
                                                         std::make_shared<bundle::Slot>());
  auto updates = std::make_shared<update::UpdateManager>(held);
  app->manage(regions_manager);
  app->manage(bundles);
  app->manage(updates);
  {
    auto cell = bundles->offer_cell();
    cell.cell.offer = bundle::Offer{std::string(64, 'a'), std::string(64, 'f'), 3000, server.url("/bundle.zip"),
                                    key.sign("archive"), 1 << 20, "notes"};
    cell.cell.feed_base = server.base();
  }
  updates->lock()->offer =
      update::UpdateRecord{"1.17.0", "1.16.2", std::nullopt, {}, key.sign("installer"), server.url("/setup.deb")};

  shell::Config config;
  config.plugins["updater"] = {{"pubkey", key.public_key_text()}};
  const http::Options client{1h, {}, "PellucorDesktop/1.16.2", server.ca_file(), true};
  update::Environment environment{"1.16.2", "deb", std::nullopt, client, {}, dir / "tmp", "/usr/bin/pellucor"};
  EventLog bundle_events;
  EventLog update_events;
  runtime::spawn(region_download(*regions_manager, server.url("/region")));
  runtime::spawn(dropped(bundle::bundle_download(*bundles, client, bundle_events.emit())));
  runtime::spawn(dropped(update::update_download(*updates, config, environment, update_events.emit())));
  // Each has its first bytes, and waits for the rest.
  const fs::path part = dir / "basemaps" / "Slow.pmtiles.part";
  ASSERT_TRUE(becomes([&] { return fs::exists(part) && fs::file_size(part) > 0; }));
  bundle_events.wait_for(1);
  update_events.wait_for(1);

  EXPECT_TRUE(stop_for_good(*app, kLimit));
  EXPECT_FALSE(fs::exists(part));
  EXPECT_TRUE(fs::is_empty(dir / "basemaps"));
  EXPECT_FALSE(fs::exists(held / "bundles"));
  EXPECT_FALSE(fs::exists(held / "held-setup.exe"));
}

}  // namespace
}  // namespace core
