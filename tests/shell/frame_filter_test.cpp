// The frame filter's compiling into its folder, and what it refuses to compile into.

#include "shell/frame_filter.hpp"

#include <gtest/gtest.h>

#include <webkit2/webkit2.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "scratch_dir.hpp"
#include "web_page.hpp"

namespace shell {
namespace {

namespace fs = std::filesystem;

// What compiling into `folder` ends with: "filter", or the failure's text.
std::string compiled_into(const fs::path& folder) {
  // Stays empty until the callback has run, which is what the wait below looks for.
  std::optional<std::string> outcome;
  compile_frame_filter(folder, [&](std::expected<WebKitUserContentFilter*, std::string> filter) {
    if (!filter) {
      outcome = filter.error();
      return;
    }
    outcome = *filter ? "filter" : "no filter";
    // The callback owns the filter it is handed and has to release it.
    if (*filter) webkit_user_content_filter_unref(*filter);
  });
  // The result arrives through the main loop, so the loop has to be turned here. After 60 seconds
  // the check fails and the text says so.
  EXPECT_TRUE(test_support::turn_main_loop_until([&] { return outcome.has_value(); }, std::chrono::seconds(60)));
  return outcome.value_or("<timed out>");
}

TEST(FrameFilter, CompilesIntoItsFolderAndNeverThroughWhatIsPlantedThere) {
  test_support::ScratchDir dir;
  const fs::path elsewhere = dir.path() / "elsewhere";
  fs::create_directories(elsewhere);

  struct Case {
    std::string what;
    // Puts something at the filter's path before compiling, or nothing at all.
    std::function<void(const fs::path&)> plant;
    bool compiles;
  };
  const Case cases[] = {
      {"a folder it makes", [](const fs::path&) {}, true},
      {"a folder already there", [](const fs::path& at) { fs::create_directories(at); }, true},
      {"a link to a folder", [&](const fs::path& at) { fs::create_directory_symlink(elsewhere, at); }, false},
      {"a file", [](const fs::path& at) { test_support::write_file(at, "x"); }, false},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case gets its own name, filters-0 to filters-3, so nothing planted for one is met by
    // the next.
    const fs::path folder = dir.path() / ("filters-" + std::to_string(n++));
    c.plant(folder);
    EXPECT_EQ(compiled_into(folder), c.compiles ? "filter" : folder.string() + " is not a folder");
    if (c.compiles) {
      // symlink_status does not follow links, so a link to a folder would not pass as one.
      EXPECT_TRUE(fs::is_directory(fs::symlink_status(folder)));
      EXPECT_FALSE(fs::is_empty(folder)) << "the compiled filter is kept in the folder";
    }
    // Checked after each case, although only the link row points there.
    EXPECT_TRUE(fs::is_empty(elsewhere)) << "nothing is written where a link points";
  }
}

}  // namespace
}  // namespace shell
