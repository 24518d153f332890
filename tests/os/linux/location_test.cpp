// Geolocation in a real web view: the own page is granted without a dialog and remembered in
// the marker, other pages are refused and their questions left to the web view.

#include "os/linux/location.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#include "core/configuration.hpp"
#include "scratch_dir.hpp"
#include "shell/app.hpp"
#include "web_page.hpp"

namespace os::linux {
namespace {

namespace fs = std::filesystem;
using test_support::in_page;

const std::string kPage = "<!doctype html><html><body>page</body></html>";

class Pages final : public shell::AssetProvider {
 public:
  // The requested path is ignored: every asset is the same small page, so index.html needs no file
  // on disk.
  std::optional<std::vector<std::uint8_t>> get(std::string_view) const override {
    return std::vector<std::uint8_t>(kPage.begin(), kPage.end());
  }
};

// The state the page learns beforehand, and the outcome of asking: "granted" when the position
// was handed out or could not be found (there is no location service here), "denied" when the
// page was refused.
const std::string kQuery = "return (await navigator.permissions.query({name: 'geolocation'})).state;";
// Only PERMISSION_DENIED counts as a refusal; a timeout or an unavailable position means the
// request got past the permission step. The timeout bounds the wait to two seconds, and maximumAge
// 0 rules out a cached position.
const std::string kAsk = R"(
    return await new Promise((resolve) => navigator.geolocation.getCurrentPosition(
        () => resolve('granted'),
        (e) => resolve(e.code === e.PERMISSION_DENIED ? 'denied' : 'granted'),
        {timeout: 2000, maximumAge: 0}));)";

// Built once for the suite and shared by its tests. It stays null if the build fails, and
// IsOwnPage does not need it.
shell::App* app = nullptr;

class Location : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    shell::Builder builder;
    // Serves the same HTML as the app's own assets under a foreign scheme, so the two pages differ
    // in address only. The scheme has to be registered before build().
    builder.uri_scheme("outside", [](const shell::SchemeRequest&) {
      shell::SchemeResponse page;
      page.mime = "text/html";
      page.body.assign(kPage.begin(), kPage.end());
      return page;
    });
    builder.assets(std::make_shared<Pages>());
    auto built = builder.build(core::build_configuration(), {"location_test"});
    ASSERT_TRUE(built) << built.error();
    app = built->release();
  }

  // A window of its own per test, with the handlers installed as at start.
  shell::Window* open(const std::string& url) {
    // The app is shared, so the test's name serves as label to keep the windows apart.
    shell::WindowSettings settings;
    settings.label = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    settings.url = url;
    settings.on_page_load = [this](const shell::PageLoad& load) { loaded += load.event == shell::PageLoadEvent::Finished; };
    auto window = app->build_window(std::move(settings));
    EXPECT_TRUE(window) << window.error();
    window_built(*app, **window);
    // Scripts can only be run against a loaded page, so the window is handed out after its first
    // finished load.
    wait_for_load(1);
    return *window;
  }

  // Load events arrive while the main loop turns, so this turns it instead of sleeping. A count
  // that was already reached also satisfies the check.
  void wait_for_load(int count) {
    EXPECT_TRUE(test_support::turn_main_loop_until([&] { return loaded >= count; }));
  }

  fs::path marker() const { return *app->app_local_data_dir() / "location.asked"; }

  test_support::ScratchDir dir;
  int loaded = 0;

  // `dir` already exists when this body runs. The variable must be set before app_local_data_dir()
  // is asked, or the marker would land outside the scratch folder.
  Location() {
    ::setenv("XDG_DATA_HOME", dir.path().c_str(), 1);
    fs::create_directories(*app->app_local_data_dir());
  }
};

TEST(IsOwnPage, OnlyTheAppOriginInTheShellsScheme) {
  // After the exact scheme and host the address may only end or go on with a slash, a question
  // mark or a hash. A plain prefix check would let localhostx and localhost.evil.example through;
  // a port or a capitalised scheme is refused as well.
  const std::pair<const char*, bool> cases[] = {
      {"pellucor://localhost", true},
      {"pellucor://localhost/", true},
      {"pellucor://localhost/index.html#map", true},
      {"pellucor://localhost?x=1", true},
      {"pellucor://localhost#top", true},
      {"pellucor://localhost.evil.example/", false},
      {"pellucor://localhostx/", false},
      {"pellucor://localhost:8080/", false},
      {"http://pellucor.localhost/", false},
      {"https://pellucor.localhost/", false},
      {"PELLUCOR://localhost/", false},
      {"outside://localhost/", false},
      {"", false},
  };
  for (auto [address, own] : cases) EXPECT_EQ(location::is_own_page(address), own) << address;
}

TEST_F(Location, TheOwnPageIsGrantedOnceAskedAndRemembered) {
  auto* window = open("index.html");
  EXPECT_EQ(in_page(window, kQuery), R"("prompt")");
  // Querying the state alone leaves no marker; only asking for the position creates it. in_page
  // returns JSON text, hence the quotes inside the expected strings.
  EXPECT_FALSE(fs::exists(marker()));
  EXPECT_EQ(in_page(window, kAsk), R"("granted")");
  EXPECT_TRUE(fs::is_regular_file(marker()));
  EXPECT_EQ(fs::file_size(marker()), 0u);
  EXPECT_EQ(in_page(window, kQuery), R"("granted")");
}

TEST_F(Location, AMarkerFromAnEarlierRunAnswersGrantedAtOnce) {
  // A fresh marker is empty, so these four bytes would be lost if granting wrote the file again.
  test_support::write_file(marker(), "kept");
  auto* window = open("index.html");
  EXPECT_EQ(in_page(window, kQuery), R"("granted")");
  EXPECT_EQ(in_page(window, kAsk), R"("granted")");
  EXPECT_EQ(test_support::read_file(marker()), "kept") << "the marker is not written again";
}

TEST_F(Location, AnotherPageIsRefusedAndItsQuestionLeftToTheWebView) {
  // The marker is there on purpose: it shows that an earlier grant to the own page does not carry
  // over to another one.
  test_support::write_file(marker(), "");
  auto* window = open("outside://localhost/page.html");
  EXPECT_EQ(in_page(window, kQuery), R"("prompt")") << "not answered granted for another page";
  EXPECT_EQ(in_page(window, kAsk), R"("denied")");
}

TEST_F(Location, AMarkerThatCannotBeWrittenStillGrants) {
  // With a plain file in place of the data folder, no marker can be created below it. The grant
  // must not depend on the write, which is only reported on stderr.
  fs::remove_all(*app->app_local_data_dir());
  test_support::write_file(*app->app_local_data_dir(), "a file where the folder belongs");
  auto* window = open("index.html");
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(in_page(window, kAsk), R"("granted")");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "location: could not write " + marker().string() + ": Not a directory (os error 20)\n");
  // No marker exists to read here, so this answer has to come from memory.
  EXPECT_EQ(in_page(window, kQuery), R"("granted")") << "granted for the rest of the run";
}

}  // namespace
}  // namespace os::linux
