// A picture's events, previews and files, driven as the receiver drives them, on clocks the
// test moves.

#include "sstv/heard.hpp"

#include <png.h>
#include <sys/mount.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "event_log.hpp"
#include "scratch_dir.hpp"

namespace sstv {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;

// Plays the receiver's part for Heard: it announces a picture, draws lines into it, reports them
// and finishes it, then checks the events sent and the files left on disk. The Reception is shared
// state: draw() moves lines_done forward and finish() sets the way it ended before Heard is called
// again. Clocks holds two times that stand still until a test moves them: the wall clock gives
// names and time stamps, the monotonic one paces the previews.
struct Clocks {
  std::uint64_t wall = 1000;
  std::chrono::steady_clock::time_point monotonic{};
  // Both functions read through `this`, so a change to a field is seen at the next call, and this
  // object has to outlive the Heard that uses it.
  common::Clocks clock() {
    return {[this] { return wall; }, [this] { return monotonic; }};
  }
};

sstv_modem::Reception picture(const std::string& mode_name, std::int64_t width = 32, std::int64_t height = 32) {
  // The mode is made up on the spot, so a test can use a name that no mode table has, such as
  // "***".
  auto mode = std::make_shared<sstv_modem::SstvMode>();
  mode->name = mode_name;
  mode->width = width;
  mode->height = height;
  sstv_modem::Reception r;
  r.mode = mode;
  // Opaque black, one 32-bit value for each pixel, row after row.
  r.pixels.assign(static_cast<std::size_t>(width * height), 0xFF000000u);
  r.from_vis = true;
  r.mistune_hz = 12.5;
  return r;
}

// Draws `lines` lines in a colour of their own.
void draw(sstv_modem::Reception& r, std::size_t lines) {
  for (std::size_t y = r.lines_done; y < lines; ++y)
    for (std::int64_t x = 0; x < r.mode->width; ++x) r.pixels[y * r.mode->width + x] = 0xFF000000u | (y * 8 % 256) << 8;
  r.lines_done = lines;
}

void finish(Heard& heard, sstv_modem::Reception& r, sstv_modem::Finish how) {
  r.finish = how;
  heard.lines_decoded(r);  // the receiver's last call, which does nothing
  heard.image_finished(r);
}

std::set<std::string> files_in(const fs::path& folder) {
  std::set<std::string> names;
  std::error_code error;
  // The error code keeps a missing folder from throwing: it gives an empty set, so a check for no
  // files also holds when the folder was never made.
  for (fs::directory_iterator it(folder, error); !error && it != fs::directory_iterator(); it.increment(error))
    names.insert(it->path().filename().string());
  return names;
}

std::pair<std::uint32_t, std::uint32_t> png_size(const fs::path& path) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  // Reads the header without decoding the pixels; a file that is missing or not a PNG gives 0 by
  // 0.
  if (!png_image_begin_read_from_file(&image, path.c_str())) return {0, 0};
  // Needed because no finish call follows to release what the begin call allocated; the width and
  // height remain in the struct.
  png_image_free(&image);
  return {image.width, image.height};
}

struct Fixture {
  test_support::ScratchDir dir;
  test_support::EventLog events;
  Clocks clocks;
  // Declared last because it uses the three members above: they exist before it is built, and it
  // is destroyed before them.
  Heard heard{common::family_emitter("sstv", events.sink()), dir.path(), 8000, false, clocks.clock()};
};

TEST(Heard, APictureFromStartToFinish) {
  Fixture f;
  auto r = picture("Scottie DX");
  f.heard.image_started(r);
  draw(r, 20);
  f.heard.lines_decoded(r);
  // The time moves on by a minute during the picture. The file name and startedAt keep the 1000 of
  // the start, and just finishedAt shows 61000.
  f.clocks.wall = 61000;
  // Infinity has no JSON form, so the finished event has to carry null for it.
  r.slant_ppm = std::numeric_limits<double>::infinity();
  r.syncs_found = 19;
  finish(f.heard, r, sstv_modem::Finish::signal_lost);

  const std::string address = "sstv://localhost/pictures/1000-scottie-dx.png";
  EXPECT_EQ(f.events.names(), (std::vector<std::string>{"sstv-started", "sstv-progress", "sstv-finished"}));
  EXPECT_EQ(f.events.payloads("sstv-started")[0], (json{{"mode", "Scottie DX"},
                                                     {"width", 32},
                                                     {"height", 32},
                                                     {"fromVis", true},
                                                     {"mistuneHz", 12.5},
                                                     {"startedAt", 1000.0},
                                                     {"picture", address}}));
  EXPECT_EQ(f.events.payloads("sstv-progress")[0], (json{{"mode", "Scottie DX"},
                                                      {"linesDone", 20},
                                                      {"height", 32},
                                                      {"preview", "sstv://localhost/live/sstv-live-0.png"}}));
  EXPECT_EQ(f.events.payloads("sstv-finished")[0], (json{{"mode", "Scottie DX"},
                                                      {"width", 32},
                                                      {"height", 32},
                                                      {"linesDone", 20},
                                                      {"finish", "signal_lost"},
                                                      {"fromVis", true},
                                                      {"slantPpm", nullptr},
                                                      {"syncsFound", 19},
                                                      {"startedAt", 1000.0},
                                                      {"finishedAt", 61000.0},
                                                      {"uri", address}}));
  // Only the lines drawn are in the file.
  EXPECT_EQ(png_size(f.dir / "sstv" / "1000-scottie-dx.png"), std::make_pair(32u, 20u));
  EXPECT_TRUE(files_in(f.dir / "sstv-live").empty());
}

TEST(Heard, SixteenLinesMakeAPicture) {
  // Both sides of the limit: 15 lines give an empty address and no file, 16 give a file of 16
  // rows. The finished event is sent either way.
  for (std::size_t lines : {15u, 16u}) {
    SCOPED_TRACE(lines);
    Fixture f;
    auto r = picture("Robot 36");
    f.heard.image_started(r);
    draw(r, lines);
    finish(f.heard, r, sstv_modem::Finish::interrupted);
    const auto finished = f.events.payloads("sstv-finished").at(0);
    EXPECT_EQ(finished["linesDone"], lines);
    EXPECT_EQ(finished["finish"], "interrupted");
    if (lines == 15) {
      EXPECT_EQ(finished["uri"], "");
      EXPECT_TRUE(files_in(f.dir / "sstv").empty());
    } else {
      EXPECT_EQ(finished["uri"], "sstv://localhost/pictures/1000-robot-36.png");
      EXPECT_EQ(png_size(f.dir / "sstv" / "1000-robot-36.png"), std::make_pair(32u, 16u));
    }
  }
}

TEST(Heard, BaseNames) {
  struct Case {
    std::string mode;
    std::uint64_t at;
    std::string base;
  };
  // The base is the start time in milliseconds, a dash and the mode's name in lower case, with a
  // dash for a space. A name without letters or digits leaves just the time and the dash.
  const Case cases[] = {
      {"Robot 36", 1000, "1000-robot-36"},
      {"Scottie DX", 1700000000123, "1700000000123-scottie-dx"},
      {"***", 5, "5-"},
      {"PD-120", 7, "7-pd-120"},
  };
  for (const auto& c : cases) {
    Fixture f;
    f.clocks.wall = c.at;
    auto r = picture(c.mode);
    f.heard.image_started(r);
    EXPECT_EQ(f.heard.base_name(c.mode), c.base);
    EXPECT_EQ(f.events.payloads("sstv-started").at(0)["picture"], "sstv://localhost/pictures/" + c.base + ".png");
  }
}

// Lines every 100 ms: a preview at once, then one a second; never more than two files; none
// after the picture; the next picture's first preview at once, numbered on.
TEST(Heard, PreviewsAtMostOnceASecond) {
  Fixture f;
  auto r = picture("Robot 36");
  f.heard.image_started(r);
  std::vector<std::string> previews;
  // Step 1 runs at 0 ms and each step adds 100 ms, so previews fall due at steps 1, 11 and 21, at
  // 0, 1000 and 2000 ms.
  for (int step = 1; step <= 30; ++step) {
    draw(r, static_cast<std::size_t>(step));
    f.heard.lines_decoded(r);
    const auto progress = f.events.payloads("sstv-progress");
    // A longer list means that this call sent a progress event; its address is noted so the whole
    // sequence can be compared afterwards.
    if (progress.size() > previews.size()) previews.push_back(progress.back()["preview"]);
    EXPECT_LE(files_in(f.dir / "sstv-live").size(), 2u) << "step " << step;
    if (step == 21) {
      // The third preview has just been written and number 0 removed, while the one before the
      // newest is still there.
      EXPECT_EQ(files_in(f.dir / "sstv-live"), (std::set<std::string>{"sstv-live-1.png", "sstv-live-2.png"}));
    }
    f.clocks.monotonic += 100ms;
  }
  EXPECT_EQ(previews, (std::vector<std::string>{"sstv://localhost/live/sstv-live-0.png", "sstv://localhost/live/sstv-live-1.png",
                                                "sstv://localhost/live/sstv-live-2.png"}));
  finish(f.heard, r, sstv_modem::Finish::complete);
  EXPECT_TRUE(files_in(f.dir / "sstv-live").empty());

  auto second = picture("Robot 36");
  f.heard.image_started(second);
  draw(second, 1);
  f.heard.lines_decoded(second);
  // Number 3 also shows that finish() made no preview, although its call came at 3000 ms, a full
  // second after the last one.
  EXPECT_EQ(f.events.payloads("sstv-progress").back()["preview"], "sstv://localhost/live/sstv-live-3.png");
  // Ending in the middle of a picture has to clear the previews too, without image_finished having
  // been called.
  f.heard.end();
  EXPECT_TRUE(files_in(f.dir / "sstv-live").empty());
}

TEST(Heard, FilesThatCannotBeWrittenBecomeNotes) {
  Fixture f;
  // Files where the two folders belong.
  test_support::write_file(f.dir / "sstv-live", "in the way");
  // A plain file under the folder's name makes creating the folder fail whatever rights the test
  // runs with, which permission bits would not do for root.
  test_support::write_file(f.dir / "sstv", "in the way");
  auto r = picture("Robot 36");
  f.heard.image_started(r);
  draw(r, 20);
  f.heard.lines_decoded(r);
  // Makes a second preview due, so two previews and the picture itself fail, yet one note is
  // expected. No progress event appears, since there is no preview to point to.
  f.clocks.monotonic += 1s;
  f.heard.lines_decoded(r);
  finish(f.heard, r, sstv_modem::Finish::complete);

  // One note for the picture: the next picture's files may do better.
  EXPECT_EQ(f.events.names(), (std::vector<std::string>{"sstv-started", "sstv-note", "sstv-finished"}));
  const std::string text = f.events.payloads("sstv-note")[0]["text"];
  EXPECT_TRUE(text.starts_with("could not make ")) << text;
  EXPECT_EQ(f.events.payloads("sstv-finished")[0]["uri"], "");
}

// A full disk fails every preview, the picture and the writes of its recording alike: the page
// hears of it once, with the cause.
TEST(Heard, AFullDiskGivesOneNoteForThePicture) {
  test_support::ScratchDir dir;
  const fs::path disk = dir / "disk";
  fs::create_directory(disk);
  // Mounting needs privileges, so the test is skipped where they are lacking. The 64 KB limit lets
  // the disk fill quickly.
  if (::mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=64k") != 0) {
    GTEST_SKIP() << "no tmpfs can be mounted here: " << std::strerror(errno);
  }
  // Unmounts on every way out, including a failed ASSERT. It is declared after the scratch folder
  // and before Heard, so it runs once Heard is gone and before the folder is removed; MNT_DETACH
  // works even if something there is still open.
  struct Unmount {
    const fs::path& at;
    ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
  } unmount{disk};
  {
    std::ofstream fill(disk / "fill", std::ios::binary);
    const std::string block(4096, 'x');
    // The flush pushes each block out of the stream's buffer, so a full disk shows up as a failed
    // write and ends the loop.
    while (fill.write(block.data(), block.size()).flush()) {
    }
  }
  test_support::EventLog events;
  Clocks clocks;
  Heard heard{common::family_emitter("sstv", events.sink()), disk, 8000, true, clocks.clock()};
  auto r = picture("Robot 36");
  heard.image_started(r);
  const std::vector<float> block(800, 0.1f);  // 100 ms
  for (std::size_t step = 1; step <= 30; ++step) {
    heard.record(block);
    draw(r, step);
    heard.lines_decoded(r);
    // Called at each step, so a note repeated for a later failed write would be counted below.
    heard.send_notes();
    clocks.monotonic += 100ms;
  }
  finish(heard, r, sstv_modem::Finish::complete);
  heard.end();

  const auto notes = events.payloads("sstv-note");
  // Stops here on any other count, because the next line reads the first note.
  ASSERT_EQ(notes.size(), 1u) << json(notes).dump();
  const std::string text = notes[0]["text"];
  EXPECT_NE(text.find("No space left on device"), std::string::npos) << text;
  EXPECT_EQ(events.payloads("sstv-finished")[0]["uri"], "");
}

TEST(Heard, NumbersThatAreNotFiniteAreNull) {
  Fixture f;
  auto r = picture("Robot 36");
  r.mistune_hz = std::nan("");
  f.heard.image_started(r);
  EXPECT_TRUE(f.events.payloads("sstv-started")[0]["mistuneHz"].is_null());
}

}  // namespace
}  // namespace sstv
