// New-window requests with an injected opener: which links go to the desktop's default handler,
// which are refused, what standard error shows of them, and that a page never gets a second
// window.

#include "external/new_window.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>

#include "core/configuration.hpp"
#include "recorded.hpp"
#include "scratch_dir.hpp"
#include "shell/app.hpp"
#include "shell/facilities/facilities.hpp"
#include "web_page.hpp"

namespace external {
namespace {

// What the desktop was asked to open; an address holding "fail" is refused by the desktop.
std::expected<void, std::string> launch(test_support::Recorded<std::string>& opened, const std::string& uri) {
  opened.add(uri);
  if (uri.find("fail") != std::string::npos) return std::unexpected(std::string("no program for it"));
  return {};
}

// Standard error into a file for the life of the object, so that lines written by other
// threads can be waited for.
class StandardError {
 public:
  StandardError() : file_(std::filesystem::temp_directory_path() / ("pellucor-stderr-" + std::to_string(::getpid()))) {
    std::fflush(stderr);
    saved_ = ::dup(2);
    int fd = ::open(file_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(fd, 2);
    ::close(fd);
  }
  ~StandardError() {
    std::fflush(stderr);
    ::dup2(saved_, 2);
    ::close(saved_);
    std::filesystem::remove(file_);
  }
  std::string text() const { return test_support::read_file(file_); }
  bool wait_for(const std::string& line) const {
    return test_support::turn_main_loop_until([&] { return text().find(line) != std::string::npos; });
  }

 private:
  std::filesystem::path file_;
  int saved_ = -1;
};

class Pages final : public shell::AssetProvider {
 public:
  std::optional<std::vector<std::uint8_t>> get(std::string_view key) const override {
    if (key != "/index.html") return std::nullopt;
    std::string page = "<!doctype html><html><body><a id=mail target=_blank href='mailto:a@example.org?subject=hi'>m</a></body></html>";
    return std::vector<std::uint8_t>(page.begin(), page.end());
  }
};

test_support::Recorded<std::string>* opened = nullptr;
shell::App* app = nullptr;

class NewWindow : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    opened = new test_support::Recorded<std::string>;
    shell::Builder builder;
    builder.facility(shell::make_opener_facility([](const std::string& uri) { return launch(*opened, uri); }))
        .assets(std::make_shared<Pages>());
    auto built = builder.build(core::build_configuration(), {"new_window_test"});
    ASSERT_TRUE(built) << built.error();
    app = built->release();
  }
};

TEST_F(NewWindow, DescribeShowsOnlySchemeAndHost) {
  const std::pair<const char*, const char*> cases[] = {
      {"https://user:secret@example.org:8443/path?q=1#frag", "https://example.org"},
      {"mailto:someone@example.org?subject=private", "mailto"},
      {"file:///home/u/secret.txt", "file"},
      {"data:text/html,<b>secret</b>", "data"},
      {"HTTP://Example.org/", "http://Example.org"},
      {"http://[::1]:8080/x", "http://[::1]"},
      {"pellucor://localhost/index.html?x", "pellucor://localhost"},
  };
  for (auto [address, shown] : cases) {
    auto link = parse(address);
    ASSERT_TRUE(link) << address;
    EXPECT_EQ(describe(*link), shown) << address;
  }
}

TEST_F(NewWindow, WebAndMailLinksOpenOutsideEverythingElseIsRefused) {
  struct Case {
    std::string address;
    std::string line;  // on standard error; empty for a link opened without fault
  };
  const std::vector<Case> cases = {
      {"https://example.org/a?token=1", ""},
      {"http://localhost:8080/x", ""},
      {"mailto:a@example.org", ""},
      {"https://fail.example.org/x?secret", "external: could not open https://fail.example.org: no program for it\n"},
      {"http://pellucor.localhost/index.html", "external: refused a new window for http://pellucor.localhost\n"},
      {"https://x.localhost/secret", "external: refused a new window for https://x.localhost\n"},
      {"file:///etc/passwd", "external: refused a new window for file\n"},
      {"pellucor://localhost/index.html", "external: refused a new window for pellucor://localhost\n"},
      {"data:text/html,hello", "external: refused a new window for data\n"},
      {"ftp://example.org/f", "external: refused a new window for ftp://example.org\n"},
  };
  std::vector<std::string> expected_opened = opened->wait_for(0);
  StandardError err;
  for (const auto& c : cases) {
    new_window(*app, c.address);
    if (!c.line.empty()) {
      EXPECT_TRUE(err.wait_for(c.line)) << c.address << ": " << err.text();
    }
    if (c.line.empty() || c.line.starts_with("external: could not open")) expected_opened.push_back(c.address);
  }
  // Each opening is its own job on the blocking pool: their order is not fixed.
  auto all = opened->wait_for(expected_opened.size());
  std::sort(all.begin(), all.end());
  std::sort(expected_opened.begin(), expected_opened.end());
  EXPECT_EQ(all, expected_opened);
  std::string lines = err.text();
  EXPECT_EQ(lines.find("token"), std::string::npos) << lines;
  EXPECT_EQ(lines.find("secret"), std::string::npos) << lines;
}

TEST_F(NewWindow, APageNeverGetsASecondWindow) {
  shell::WindowSettings settings;
  settings.label = "main";
  settings.url = "index.html";
  bool loaded = false;
  settings.on_new_window = [](const std::string& url) { new_window(*app, url); };
  settings.on_page_load = [&](const shell::PageLoad& load) { loaded |= load.event == shell::PageLoadEvent::Finished; };
  auto window = app->build_window(std::move(settings));
  ASSERT_TRUE(window) << window.error();
  ASSERT_TRUE(test_support::turn_main_loop_until([&] { return loaded; }));

  std::size_t before = opened->wait_for(0).size();
  EXPECT_EQ(test_support::in_page(*window, "return window.open('https://example.org/from-script') === null;"), "true");
  EXPECT_EQ(test_support::in_page(*window, "document.getElementById('mail').click(); return true;"), "true");
  EXPECT_EQ(test_support::in_page(*window, "return window.open('pellucor://localhost/index.html') === null;"), "true");
  auto all = opened->wait_for(before + 2);
  ASSERT_EQ(all.size(), before + 2);
  std::vector<std::string> these(all.begin() + static_cast<long>(before), all.end());
  std::sort(these.begin(), these.end());
  EXPECT_EQ(these, (std::vector<std::string>{"https://example.org/from-script", "mailto:a@example.org?subject=hi"}));
  EXPECT_EQ(app->windows().size(), 1u);
  EXPECT_EQ((*window)->url(), "pellucor://localhost/index.html");
}

}  // namespace
}  // namespace external
