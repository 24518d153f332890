/*
 * Brings the program up in a fixed order and says how closing the window and starting a second
 * time behave. start_up prepares the data folder, deals with updates and the bundle, obtains the
 * database key, opens the key-value store, registers the managers, then builds the window and the
 * tray. Later steps rely on what earlier ones left: the folder, the key, or objects found through
 * the app. Between several steps it checks for a termination signal and leaves early with success.
 */
#include "core/setup.hpp"

#include <cstdio>
#include <system_error>

#include <fmt/format.h>

#include "api/client.hpp"
#include "ble/manager.hpp"
#include "bundle/manager.hpp"
#include "bundle/start_up.hpp"
#include "bundle/watch.hpp"
#include "common/hex.hpp"
#include "common/os_error.hpp"
#include "core/host_files.hpp"
#include "core/identity.hpp"
#include "core/page_global.hpp"
#include "core/page_global_cache.hpp"
#include "core/page_load.hpp"
#include "core/part_files_left.hpp"
#include "core/startup_dialog.hpp"
#include "core/stopping.hpp"
#include "cw/manager.hpp"
#include "db/manager.hpp"
#include "external/downloads.hpp"
#include "external/new_window.hpp"
#include "journal/journal.hpp"
#include "keystore/database_key.hpp"
#include "kv/kv_store.hpp"
#include "listen_input/listen_input.hpp"
#include "modem/manager.hpp"
#include "os/linux/keyring.hpp"
#include "os/linux/location.hpp"
#include "os/linux/start_up_check.hpp"
#include "regions/manager.hpp"
#include "serial/manager.hpp"
#include "shell/frame_filter.hpp"
#include "shell/termination.hpp"
#include "sstv/manager.hpp"
#include "tcp/manager.hpp"
#include "tray/show_main_window.hpp"
#include "tray/tray.hpp"
#include "update/at_start.hpp"
#include "update/held_store.hpp"
#include "update/manager.hpp"
#include "update/updater_config.hpp"

namespace core {

namespace {

namespace fs = std::filesystem;

// A step whose failure the user sees before the start ends.
std::unexpected<std::string> shown(std::string message) {
  // Comes first because the next line moves the message away.
  show_startup_error(message);
  return std::unexpected(std::move(message));
}

std::expected<fs::path, std::string> make_data_folder(const shell::App& app) {
  auto folder = app.app_local_data_dir();
  if (!folder) return shown(folder.error());
  // With an error_code a failure comes back as a value instead of an exception, so it can be shown
  // with the folder's path. A folder that already exists is no error.
  std::error_code error;
  fs::create_directories(*folder, error);
  if (!error && !fs::is_directory(*folder)) error = std::make_error_code(std::errc::not_a_directory);
  if (error) {
    return shown(fmt::format("failed to create {}: {}", folder->string(), common::os_error(error.value())));
  }
  return *folder;
}

// Takes over the store, leaving the caller's pointer null. Code that runs later, such as
// on_page_load, fetches these objects by type with app.state.
void register_state_objects(shell::App& app, const fs::path& data, const std::array<std::uint8_t, 32>& key,
                            std::unique_ptr<kv::KvStore> store) {
  app.manage(std::shared_ptr<kv::KvStore>(std::move(store)));
  app.manage(std::make_shared<db::DbManager>(data, key, host_file_names()));
  app.manage(std::make_shared<tcp::TcpManager>());
  app.manage(std::make_shared<api::ApiClient>(api::ApiClient::standard(app.config().version)));
  app.manage(std::make_shared<serial::SerialManager>());
  app.manage(std::make_shared<ble::BleManager>(
      [&app](std::string_view event, const nlohmann::ordered_json& payload) { app.emit(event, payload); }));
  app.manage(std::make_shared<modem::ModemManager>());
  // Both the SSTV and the CW manager must get this same object, since they listen on one input.
  auto input = std::make_shared<listen_input::ListenInput>();
  app.manage(std::make_shared<sstv::SstvManager>(data, input));
  app.manage(std::make_shared<cw::CwManager>(input));
  app.manage(std::make_shared<update::UpdateManager>(data / update::kHeldFolder));
  app.manage(std::make_shared<regions::RegionManager>(data / regions::kFolder, regions::standard_download_settings()));
}

}  // namespace

// Only the exact argument counts, at any position: "--autostart=1" does not match.
bool launched_at_login(const std::vector<std::string>& args) {
  for (const auto& arg : args) {
    if (arg == "--autostart") return true;
  }
  return false;
}

// A close request hides the window instead of ending it, so its page is still there when it is
// shown again. Other events pass through unchanged.
void on_window_event(shell::Window& window, shell::WindowEventArgs& event) {
  if (event.kind != shell::WindowEvent::CloseRequested) return;
  event.prevent_close = true;
  window.hide();
}

// `args` belong to the second start. One made at sign-in leaves the window as it is; any other
// shows it.
void on_second_start(shell::App& app, const std::vector<std::string>& args) {
  if (launched_at_login(args)) return;
  tray::show_main_window(app);
}

namespace {

// The steps of the start, in their order.
std::expected<void, std::string> start_up(shell::App& app, std::shared_ptr<bundle::Slot> slot) {
  // A termination signal during the start stops it before the next step that waits or writes;
  // the main loop then ends the program as Quit does (assembly.cpp), with what the steps before
  // made complete on disk.
  const auto ending = [] { return shell::termination_requested(); };
  // An early end returns success, not an error, so no failure is reported for a start that was
  // told to stop.
  if (ending()) return {};
  auto data = make_data_folder(app);
  if (!data) return std::unexpected(data.error());
  // Before anything writes there again.
  remove_part_files_left(*data);
  // Compiled while the rest starts; the window's first page waits for it.
  app.start_frame_filter(*data / shell::kFilterFolder);
  const fs::path held_folder = *data / update::kHeldFolder;

  if (ending()) return {};
  update::at_start(app, held_folder, app.config().version);
  if (ending()) return {};

  auto updater = update::updater_config(app.config());
  if (!updater) return shown(updater.error());

  auto bundles = std::make_shared<bundle::BundleManager>(held_folder, updater->pubkey, std::string(kHostFingerprint), slot);
  // Kept until the end of this function, where the watch starts if there is an id.
  std::optional<std::string> watch_id = bundle::start_up(*bundles, bundle::feed_at_start(app.config().version));
  app.manage(bundles);
  // A life watch reads the bundle manager and the window: it ends before they go.
  app.at_exit([&app] { bundle::stop_watches(app); });
  if (ending()) return {};

  keystore::Keyring keyring;
  auto key = keystore::database_key(*data, app.config().identifier, keyring);
  if (!key) return shown(key.error());
  const std::string key_store = key->store;

  auto store = kv::KvStore::open(*data, common::hex_encode(key->key));
  if (!store) return shown(store.error());
  // Read while `store` still owns the object. These pairs go into the window's init script, so a
  // store that cannot be read ends the start here.
  auto snapshot = (*store)->carried();
  if (!snapshot) return shown(snapshot.error());
  // Pairs left out do not stop the start; the journal just records how many and how large they
  // are.
  if (snapshot->left_out) {
    journal::Journal(held_folder).note(left_out_note(*snapshot, (*store)->size(), (*store)->most()));
  }

  register_state_objects(app, *data, key->key, std::move(*store));
  // Wipes this copy of the key. It must stay after the registration, which hands the key to the
  // database manager, and nothing below may read key->key.
  key->key.fill(0);
  // Whatever ends the program from now on, it ends the same way.
  app.at_exit([&app] { stop_for_good(app); });
  if (ending()) return {};

  PageGlobalInputs inputs{"linux", key_store, launched_at_login(app.args())};
  // Built once from the snapshot, so this text does not follow later changes. The cache below
  // does: it compares the change count and the running bundle and builds afresh when either
  // differs.
  std::string script = page_global_script(build_page_global(inputs, bundles->running(), snapshot->pairs));
  auto kv = app.state<kv::KvStore>();
  // The sources hold shared pointers to the store and the bundle manager, and the slot's callback
  // holds the cache, so all three live as long as that callback does.
  auto page_global = std::make_shared<PageGlobalCache>(
      inputs, PageGlobalCache::Sources{.changes = [kv] { return kv->changes(); },
                                       .bundle = [bundles] { return bundles->running(); },
                                       .pairs = [kv]() -> std::optional<std::map<std::string, std::string>> {
                                         auto carried = kv->carried();
                                         // No pairs makes script() return null, rather than a
                                         // script whose state looks empty.
                                         if (!carried) return std::nullopt;
                                         return std::move(carried->pairs);
                                       }});
  slot->set_page_global([page_global] { return page_global->script(); });

  shell::WindowSettings settings;
  settings.label = "main";
  settings.url = "index.html";
  settings.title = "Pellucor";
  settings.width = 1280;
  settings.height = 800;
  settings.min_width = 900;
  settings.min_height = 600;
  // After a start with --autostart the window is built but stays hidden; an ordinary second start
  // then shows it through on_second_start.
  settings.visible = !inputs.launched_at_login;
  settings.init_scripts.push_back({script, true});
  settings.on_new_window = [&app](const std::string& url) { external::new_window(app, url); };
  settings.on_outside_navigation = [&app](const std::string& url) { external::outside_navigation(app, url); };
  // held_folder is copied because it is a local of this function, while the callback runs on later
  // page loads. app is held by reference and must outlive the window.
  settings.on_page_load = [&app, held_folder](const shell::PageLoad& load) { on_page_load(app, held_folder, load); };
  // Called before the window is built, so it comes ahead of the first page.
  external::guard_downloads(app.web_context());
  auto window = app.build_window(std::move(settings));
  // This failure and the tray's do not go through shown(): they return to the caller without a
  // dialog from here.
  if (!window) return std::unexpected(window.error());
  shell::Window* main = *window;
  os::linux::window_built(app, *main);
  main->set_window_event_handler([main](shell::WindowEventArgs& event) { on_window_event(*main, event); });

  if (auto tray = tray::setup_tray(app); !tray) return std::unexpected(tray.error());
  // The watch reads the window, so it can start only now that there is one.
  if (watch_id) bundle::watch(app, *watch_id);
  os::linux::setup(app);
  return {};
}

}  // namespace

std::expected<void, std::string> setup(shell::App& app, std::shared_ptr<bundle::Slot> slot) {
  auto started = start_up(app, std::move(slot));
  // A start that failed while a termination signal came (which closes the start-up error dialog)
  // ends as a signal ends any start: in order, with status 0.
  if (!started && shell::termination_requested()) {
    // The caller gets success and never sees the error, so stderr is where its message remains.
    std::fputs(fmt::format("pellucor: could not start: {}\n", started.error()).c_str(), stderr);
    return {};
  }
  return started;
}

}  // namespace core
