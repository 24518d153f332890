/*
 * Checks two services of an App made without a window: where it keeps local data, and the shared
 * objects it holds by type. The folder cases change the process environment and ask the same app
 * again each time. The state case registers one object, then reads it from several threads.
 */
#include "shell/app.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

namespace shell {
namespace {

std::unique_ptr<App> make_app() {
  Config config;
  config.identifier = "com.vessmark.pellucor.desktop";
  return App::headless(std::move(config));
}

TEST(AppPaths, DataFolderFollowsXdgDataHomeOnlyWhenAbsolute) {
  struct Case {
    const char* xdg;  // nullptr: unset
    const char* expected;
  };
  const Case cases[] = {
      {"/data/xdg", "/data/xdg/com.vessmark.pellucor.desktop"},
      {nullptr, "/home/tester/.local/share/com.vessmark.pellucor.desktop"},
      {"", "/home/tester/.local/share/com.vessmark.pellucor.desktop"},
      {"relative/path", "/home/tester/.local/share/com.vessmark.pellucor.desktop"},
  };
  // The app exists before any variable is set, so a folder worked out at construction would fail
  // these cases.
  auto app = make_app();
  ::setenv("HOME", "/home/tester", 1);
  for (const auto& c : cases) {
    if (c.xdg) ::setenv("XDG_DATA_HOME", c.xdg, 1);
    else ::unsetenv("XDG_DATA_HOME");
    auto folder = app->app_local_data_dir();
    ASSERT_TRUE(folder) << folder.error();
    EXPECT_EQ(folder->string(), c.expected) << (c.xdg ? c.xdg : "(unset)");
  }
}

struct Counter {
  int value = 0;
};

TEST(AppState, FirstRegistrationWinsAndAnyThreadFindsIt) {
  auto app = make_app();
  EXPECT_EQ(app->state<Counter>(), nullptr);
  auto first = std::make_shared<Counter>(Counter{1});
  EXPECT_TRUE(app->manage(first));
  EXPECT_FALSE(app->manage(std::make_shared<Counter>(Counter{2})));
  std::vector<std::thread> readers;
  std::atomic<int> found{0};
  for (int i = 0; i < 8; ++i) {
    readers.emplace_back([&] {
      for (int j = 0; j < 1000; ++j) {
        if (app->state<Counter>()->value == 1) found++;
      }
    });
  }
  for (auto& t : readers) t.join();
  // 8 threads of 1000 reads each: the count is reached only if every read saw value 1, never the
  // refused 2.
  EXPECT_EQ(found, 8000);
  EXPECT_EQ(app->state<Counter>(), first);
}

}  // namespace
}  // namespace shell
