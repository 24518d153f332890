/*
 * Checks the update journal, a file of "time, tab, text" lines that note() appends to while
 * echoing the text to standard error, and that take() returns as JSON and removes. The tests write
 * through one Journal and read through another on the same folder, so what they see has passed
 * through the disk. They cover text clean-up, the size cap, parsing of damaged lines, unreadable
 * files, and notes racing with takes.
 */
#include "journal/journal.hpp"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "common/now_ms.hpp"
#include "scratch_dir.hpp"

namespace fs = std::filesystem;
using test_support::read_file;
using test_support::ScratchDir;
using test_support::write_file;

namespace {

// Uses a new Journal for each take, so nothing can come from the memory of the object that wrote
// the notes.
nlohmann::json take(const fs::path& folder) { return journal::Journal(folder).take(); }

TEST(Journal, NoteFoldsLineBreaksOnDiskAndOnStandardError) {
  ScratchDir dir;
  auto folder = dir / "update";  // not there yet: the first note creates it
  journal::Journal journal(folder);
  auto before = common::now_ms();
  ::testing::internal::CaptureStderr();
  // CR and LF each become one space, hence two spaces between a and b. A raw line break would
  // split the note into two lines on disk.
  journal.note("a\r\nb");
  journal.note("tabs\tstay\tin");
  // 0xFF can't occur in UTF-8, so it is replaced by U+FFFD, the bytes EF BF BD. Left in, it would
  // make the whole journal unreadable, as UnreadableJournalIsLeftAlone shows.
  journal.note("stray \xff byte");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "update: a  b\nupdate: tabs\tstay\tin\nupdate: stray \xEF\xBF\xBD byte\n");

  auto entries = take(folder);
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0]["text"], "a  b");
  EXPECT_EQ(entries[1]["text"], "tabs\tstay\tin");
  EXPECT_EQ(entries[2]["text"], "stray \xEF\xBF\xBD byte");
  EXPECT_GE(entries[0]["at"].get<std::uint64_t>(), before);
  EXPECT_LE(entries[1]["at"].get<std::uint64_t>(), common::now_ms());
  EXPECT_EQ(entries[0].dump().substr(0, 6), R"({"at":)");

  // A take removes the file, and a take without a file answers an empty array.
  EXPECT_FALSE(fs::exists(journal.path()));
  EXPECT_EQ(take(folder), nlohmann::json::array());
}

TEST(Journal, OversizedJournalStartsAfresh) {
  struct Case {
    std::size_t size;
    bool kept;
  };
  // The size is judged before the new line is added: a file of exactly 65536 bytes is still
  // appended to and so grows past the cap, while 65537 bytes are dropped.
  for (const Case& c : {Case{65536, true}, Case{65537, false}}) {
    ScratchDir dir;
    journal::Journal journal(dir.path());
    // Two bytes of "1\t", size - 3 of x and one line break make exactly `size` bytes, and form a
    // valid note that take can count.
    std::string old = "1\t" + std::string(c.size - 3, 'x') + "\n";
    write_file(journal.path(), old);
    ::testing::internal::CaptureStderr();
    journal.note("fresh");
    ::testing::internal::GetCapturedStderr();
    auto text = read_file(journal.path());
    EXPECT_EQ(text.starts_with(old), c.kept) << c.size;
    EXPECT_TRUE(text.ends_with("\tfresh\n")) << c.size;
    EXPECT_EQ(take(dir.path()).size(), c.kept ? 2u : 1u) << c.size;
  }
}

TEST(Journal, ParseSkipsLinesThatAreNotNotes) {
  struct Case {
    const char* text;
    std::vector<journal::Entry> expected;
  };
  // The time is decimal digits with an optional plus and must fit 64 bits: 2^64 - 1 is kept, 2^64
  // skipped. The first tab ends it and later tabs belong to the text. A CR before the line break
  // is dropped, and the last line needs no line break.
  const Case cases[] = {
      {"word\tx\n\tx\n-5\tx\nno tab\n+\tx\n", {}},
      {"+5\tx\n", {{5, "x"}}},
      {"5\t\n", {{5, ""}}},
      {"5\ta\tb", {{5, "a\tb"}}},
      {"7\tcr\r\n8\tlast", {{7, "cr"}, {8, "last"}}},
      {"18446744073709551615\tmax\n18446744073709551616\tover\n", {{18446744073709551615ull, "max"}}},
      {"1 \tspace\n0x1\thex\n", {}},
  };
  for (const auto& c : cases) {
    auto entries = journal::parse(c.text);
    ASSERT_EQ(entries.size(), c.expected.size()) << c.text;
    for (std::size_t i = 0; i < entries.size(); ++i) {
      EXPECT_EQ(entries[i].at, c.expected[i].at) << c.text;
      EXPECT_EQ(entries[i].text, c.expected[i].text) << c.text;
    }
  }
}

TEST(Journal, UnreadableJournalIsLeftAlone) {
  ScratchDir dir;
  journal::Journal journal(dir.path());
  // Not UTF-8: answered empty and kept as it is.
  write_file(journal.path(), "5\t\xff\n");
  EXPECT_EQ(take(dir.path()), nlohmann::json::array());
  EXPECT_EQ(read_file(journal.path()), "5\t\xff\n");

  // A folder in its place: notes reach standard error only and nothing is removed.
  fs::remove(journal.path());
  // The inner folder would reveal a recursive removal.
  fs::create_directories(journal.path() / "inside");
  ::testing::internal::CaptureStderr();
  journal.note("still said");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "update: still said\n");
  EXPECT_EQ(take(dir.path()), nlohmann::json::array());
  EXPECT_TRUE(fs::is_directory(journal.path() / "inside"));
}

TEST(Journal, ConcurrentNotesAndTakesLoseNothing) {
  ScratchDir dir;
  journal::Journal journal(dir.path());
  // 8 x 25 notes of about 260 bytes stay under the size cap, so every note must come out of
  // exactly one take, whole.
  const int threads = 8;
  const int notes = 25;
  // 200 notes of about 260 bytes make 52,000, below 65,536. Above the cap the journal would start
  // afresh and lose notes by design.
  const std::string long_text(240, 'n');
  ::testing::internal::CaptureStderr();
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t) {
    workers.emplace_back([&] {
      for (int i = 0; i < notes; ++i) journal.note(long_text);
    });
  }
  // Needs no lock: count runs on the main thread alone.
  std::size_t taken = 0;
  auto count = [&] {
    for (auto& entry : take(dir.path())) {
      EXPECT_EQ(entry["text"], long_text);
      ++taken;
    }
  };
  // These takes run while the workers may still be writing.
  for (int i = 0; i < 20; ++i) count();
  for (auto& w : workers) w.join();
  ::testing::internal::GetCapturedStderr();
  // Must follow the joins, to collect what was written after the last racing take.
  count();
  // Equality catches a note returned twice as well as a lost one.
  EXPECT_EQ(taken, std::size_t(threads * notes));
}

}  // namespace
