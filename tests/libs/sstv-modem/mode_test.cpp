/*
 * Checks how the JSON tables of SSTV modes are read: which tables parse_modes accepts, what it
 * derives from their segments, and the messages for the faults it finds. Most tests build a small
 * table as text from one valid mode, change part of it, and look at the modes or the error in the
 * result. mode_named is tested on top of that, since it reads the whole table before it looks up a
 * name. The last test reads web/modes.json and compares it with codes, timings and sizes written
 * out here.
 */
#include "sstv_modem/mode.hpp"

#include <fstream>
#include <sstream>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace sstv_modem {
namespace {

// One mode object of the table, with `fields` replacing or adding keys by text.
std::string mode_text(const std::string& fields, const std::string& layouts = R"([[["sync",5],["pixels",10,"G"]]])") {
  // `fields` goes after these keys, so a replaced key stands twice in the object and the tests
  // rely on the parser keeping the later one: "width":16 followed by "width":15 is read as 15.
  std::string base = R"("name":"A","vis":1,"width":16,"height":16,"linesPerScan":1,"colour":"rgb")";
  return fmt::format(R"({{"layouts":{},{}{}}})", layouts, base, fields.empty() ? "" : "," + fields);
}

std::string table(const std::string& mode) { return "[" + mode + "]"; }

TEST(ParseModes, ReadsTheSmallestMode) {
  auto modes = parse_modes(table(mode_text("")));
  ASSERT_TRUE(modes) << modes.error();
  ASSERT_EQ(modes->size(), 1u);
  const SstvMode& m = modes->front();
  EXPECT_EQ(m.name, "A");
  EXPECT_EQ(m.vis, 1);
  EXPECT_EQ(m.width, 16);
  // A scan lasts as long as its segments together: 5 ms of sync and 10 ms of pixels.
  EXPECT_EQ(m.scan_ms, 15);
  EXPECT_EQ(m.sync_offset_ms, 0);
  EXPECT_EQ(m.sync_ms, 5);
  // The text has no leadInMs, so the key is optional and reads as 0.
  EXPECT_EQ(m.lead_in_ms, 0);
  EXPECT_FALSE(m.yuv);
  ASSERT_EQ(m.layouts.size(), 1u);
  EXPECT_EQ(m.layouts[0][1].kind, SegmentKind::Pixels);
  EXPECT_EQ(m.layouts[0][1].channel, PixelChannel::G);
}

TEST(ParseModes, DerivesSyncPlaceFromTheFirstLayout) {
  auto modes = parse_modes(table(mode_text("", R"([[["tone",2,1500],["sync",5],["pixels",10,"G"]]])")));
  ASSERT_TRUE(modes) << modes.error();
  // 2 + 5 + 10 = 17 ms, and the sync pulse begins after the 2 ms tone.
  EXPECT_EQ(modes->front().scan_ms, 17);
  EXPECT_EQ(modes->front().sync_offset_ms, 2);
  EXPECT_EQ(modes->front().sync_ms, 5);
  EXPECT_EQ(modes->front().layouts[0][0].hz, 1500);
}

TEST(ParseModes, TruncatesNumbersAndTakesANegativeLeadInAsNone) {
  // A size is cut to a whole number, while the lead-in keeps its fraction, as 12.5 shows below.
  auto modes = parse_modes(table(mode_text(R"("width":16.9,"leadInMs":-5)")));
  ASSERT_TRUE(modes) << modes.error();
  EXPECT_EQ(modes->front().width, 16);
  EXPECT_EQ(modes->front().lead_in_ms, 0);
  modes = parse_modes(table(mode_text(R"("leadInMs":12.5)")));
  ASSERT_TRUE(modes) << modes.error();
  EXPECT_EQ(modes->front().lead_in_ms, 12.5);
  // A lead-in that is not a number counts as none instead of failing the table, unlike a width or
  // height given as text.
  modes = parse_modes(table(mode_text(R"("leadInMs":"long")")));
  ASSERT_TRUE(modes) << modes.error();
  EXPECT_EQ(modes->front().lead_in_ms, 0);
}

TEST(ParseModes, ReportsEveryFaultWithItsMessage) {
  struct Case {
    std::string text;
    std::string error;  // after "The SSTV mode tables could not be read: "
  };
  // The % marks where with_second puts the pixel length of the second layout, so that the two
  // layouts can differ by a chosen amount.
  const std::string two_layouts = R"([[["sync",5],["pixels",10,"G"]],[["sync",5],["pixels",%,"G"]]])";
  auto with_second = [&](const std::string& ms) {
    std::string l = two_layouts;
    return l.replace(l.find('%'), 1, ms);
  };
  // Table numbers in the messages count from 0. A case must not trip over a second rule: height 17
  // with two lines per scan leaves a remainder of 1, and it is yuv because an rgb mode with two
  // lines is a fault of its own. With 10.00001 the layouts last 15 and 15.00001 ms, which is
  // already too far apart.
  const std::vector<Case> cases = {
      {table(mode_text(R"("width":15)")), "SSTV mode table 0: A: size 15x16"},
      {table(mode_text(R"("height":2049)")), "SSTV mode table 0: A: size 16x2049"},
      {table(mode_text(R"("width":"16")")), "SSTV mode table 0: A: width is not a number"},
      {table(mode_text(R"("height":"x")")), "SSTV mode table 0: A: height is not a number"},
      {table(mode_text(R"("vis":null)")), "SSTV mode table 0: A: vis is not a number"},
      {table(mode_text(R"("linesPerScan":true)")), "SSTV mode table 0: A: linesPerScan is not a number"},
      {table(mode_text(R"("linesPerScan":2,"height":17,"colour":"yuv")")),
       "SSTV mode table 0: A: height is not a whole number of scans"},
      {table(mode_text(R"("linesPerScan":3)")), "SSTV mode table 0: A: 3 lines per scan"},
      {table(mode_text(R"("linesPerScan":2)")), "SSTV mode table 0: A: an rgb mode carries one line per scan"},
      {table(mode_text(R"("vis":128)")), "SSTV mode table 0: A: VIS code 128"},
      {table(mode_text(R"("vis":-1)")), "SSTV mode table 0: A: VIS code -1"},
      {table(mode_text("", R"([[["sync"]]])")), "SSTV mode table 0: A: segment length is not a number"},
      {table(mode_text("", R"([[["sync",0],["pixels",10,"G"]]])")), "SSTV mode table 0: A: a segment has no length"},
      {table(mode_text("", R"([[["beep",5]]])")), "SSTV mode table 0: A: unknown segment beep"},
      {table(mode_text("", R"([[[5,5]]])")), "SSTV mode table 0: A: unknown segment 5"},
      {table(mode_text("", R"([[["pixels",10]]])")), "SSTV mode table 0: A: unknown channel null"},
      {table(mode_text("", R"([[["pixels",10,"g"]]])")), "SSTV mode table 0: A: unknown channel g"},
      {table(mode_text("", R"([[["pixels",10,[1,2]]]])")), "SSTV mode table 0: A: unknown channel [1,2]"},
      {table(mode_text("", R"([[["tone",5]]])")), "SSTV mode table 0: A: tone frequency is not a number"},
      {table(mode_text("", R"([["sync"]])")), "SSTV mode table 0: A: a segment is not a list"},
      {table(mode_text("", R"([{"a":1}])")), "SSTV mode table 0: A: a layout is not a list"},
      {table(mode_text("", with_second("10.00001"))), "SSTV mode table 0: A: layouts differ in length"},
      {table(mode_text("", R"([[["tone",5,1500],["pixels",10,"G"]],[["sync",5],["pixels",10,"G"]]])")),
       "SSTV mode table 0: A: a scan has no sync pulse"},
      {table(mode_text(R"("colour":"RGB")")), "SSTV mode table 0: A: colour is not rgb or yuv"},
      {table(mode_text("", "[]")), "SSTV mode table 0: A: no layout"},
      {table(mode_text("", "{}")), "SSTV mode table 0: A: no layouts"},
      {"[5]", "SSTV mode table 0: not an object"},
      {R"([{"vis":1}])", "SSTV mode table 0: no name"},
      {"[" + mode_text("") + "," + mode_text(R"("name":"Fast","height":"tall")") + "]",
       "SSTV mode table 1: Fast: height is not a number"},
      {"[" + mode_text("") + "," + mode_text("") + "]", "two SSTV modes share a name"},
      {"[" + mode_text("") + "," + mode_text(R"("name":"B")") + "]", "two SSTV modes share a VIS code"},
      {"[" + mode_text(R"("vis":2)") + "," + mode_text(R"("name":"B")") + "]", "SSTV mode tables could not be read"},
      {"{}", "SSTV mode tables are not a list"},
      {"[]", "no SSTV modes"},
      // The first fault in the order of the checks wins: the size before the VIS code.
      {table(mode_text(R"("width":8,"vis":300)")), "SSTV mode table 0: A: size 8x16"},
  };
  for (const Case& c : cases) {
    auto modes = parse_modes(c.text);
    // This text marks the one case that has to parse and is not compared with any message. Its
    // modes have the VIS codes 2 and 1 and different names, so it shows that the two refusals
    // listed before it come from the shared values alone.
    if (c.error == "SSTV mode tables could not be read") {
      EXPECT_TRUE(modes) << c.text;
      continue;
    }
    // An accepted table ends the test here, because error() may only be read from a failed result;
    // a wrong message just marks its case and the loop goes on.
    ASSERT_FALSE(modes) << c.text;
    EXPECT_EQ(modes.error(), "The SSTV mode tables could not be read: " + c.error) << c.text;
  }
}

TEST(ParseModes, KeepsTinyLengthDifferencesAndRefusesBadJson) {
  // The layouts differ by 1e-7 ms and are accepted, where the fault table refuses 1e-5 ms, so the
  // tolerance lies between the two.
  auto modes = parse_modes(table(mode_text("", R"([[["sync",5],["pixels",10,"G"]],[["sync",5],["pixels",10.0000001,"G"]]])")));
  EXPECT_TRUE(modes);
  auto bad = parse_modes("[{");
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().starts_with("The SSTV mode tables could not be read: SSTV mode tables: ")) << bad.error();
  // The third mode shares only its VIS code with the others, the first two share the name as well,
  // and the name has to be reported first.
  auto both = parse_modes("[" + mode_text("") + "," + mode_text("") + "," + mode_text(R"("name":"B")") + "]");
  ASSERT_FALSE(both);
  EXPECT_EQ(both.error(), "The SSTV mode tables could not be read: two SSTV modes share a name");
}

// A fault's message writes out the value it names, so the tables may nest only as deep as
// that is safe: a channel nested to the bound is named whole, one level more is refused.
TEST(ParseModes, RefusesNestingPastTheBound) {
  // The table, the mode, its layouts, the layout and the segment hold the channel.
  auto channel = [](std::size_t levels) { return std::string(levels, '[') + std::string(levels, ']'); };
  auto with_channel = [&](std::size_t levels) {
    return table(mode_text("", R"([[["pixels",10,)" + channel(levels) + "]]]"));
  };
  // Five levels lie outside the channel, so 507 of its own make exactly 512. The text is then read
  // in full and fails only at the channel check, whose message repeats all 507 pairs of brackets.
  auto at = parse_modes(with_channel(512 - 5));
  ASSERT_FALSE(at);
  EXPECT_EQ(at.error(), "The SSTV mode tables could not be read: SSTV mode table 0: A: unknown channel " + channel(512 - 5));
  // 508 levels make 513, one past the bound. The million asks for the same refusal at a depth
  // where a recursive walk could use up the stack.
  for (std::size_t levels : {std::size_t{512 - 4}, std::size_t{1'000'000}}) {
    auto past = parse_modes(with_channel(levels));
    ASSERT_FALSE(past);
    EXPECT_EQ(past.error(), "The SSTV mode tables could not be read: SSTV mode tables: nested deeper than 512 levels");
  }
}

// Tiny arrays build far more than their text: tables that would take more than 64 MiB once read
// are refused while they are read.
TEST(ParseModes, RefusesTablesPastTheirMemoryOnceRead) {
  // A million empty arrays are about 3 MB of text and nest only two deep, so the nesting bound
  // plays no part. 67108864 bytes shared among them are about 67 each, and the test rests on an
  // array costing more than that once read.
  std::string arrays = "[";
  for (int i = 0; i < 1'000'000; ++i) arrays += i ? ",[]" : "[]";
  auto past = parse_modes(arrays + "]");
  ASSERT_FALSE(past);
  EXPECT_EQ(past.error(),
            "The SSTV mode tables could not be read: SSTV mode tables: larger than 67108864 bytes once read");
}

TEST(ModeNamed, FindsOrNamesTheMissingMode) {
  std::string text = "[" + mode_text("") + "," + mode_text(R"("name":"B","vis":2)") + "]";
  auto b = mode_named(text, "B");
  ASSERT_TRUE(b) << b.error();
  EXPECT_EQ(b->vis, 2);
  auto c = mode_named(text, "C");
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error(), "The SSTV mode tables could not be read: no mode called C");
  // Mode A has no fault, yet asking for it fails, because a fault in another mode spoils the whole
  // table.
  auto faulty = mode_named("[" + mode_text("") + "," + mode_text(R"("name":"B","vis":200)") + "]", "A");
  ASSERT_FALSE(faulty);
  EXPECT_EQ(faulty.error(), "The SSTV mode tables could not be read: SSTV mode table 1: B: VIS code 200");
}

TEST(ModesFile, HoldsTheCommonModesWithTheirCodesAndTimings) {
  std::ifstream in(PELLUCOR_SOURCE_DIR "/web/modes.json");
  std::stringstream text;
  text << in.rdbuf();
  auto modes = parse_modes(text.str());
  ASSERT_TRUE(modes) << modes.error();
  struct Case {
    const char* name;
    int vis;
    double scan_ms;
    int width, height, lines_per_scan;
  };
  // The scan time covers all the lines a scan carries: PD50 sends two lines in 388.16 ms, so its
  // 256 lines take 128 scans, about 49.7 s. A mode in the file that is not listed here only has to
  // parse.
  const Case cases[] = {
      {"Martin M1", 44, 446.446, 320, 256, 1},   {"Martin M2", 40, 226.798, 320, 256, 1},
      {"Scottie S1", 60, 428.22, 320, 256, 1},   {"Scottie S2", 56, 277.692, 320, 256, 1},
      {"Scottie DX", 76, 1050.3, 320, 256, 1},   {"Robot 36", 8, 150, 320, 240, 1},
      {"Robot 72", 12, 300, 320, 240, 1},        {"PD50", 93, 388.16, 320, 256, 2},
      {"PD90", 99, 703.04, 320, 256, 2},         {"PD120", 95, 508.48, 640, 496, 2},
      {"PD160", 98, 804.416, 512, 400, 2},       {"PD180", 96, 754.24, 640, 496, 2},
      {"PD240", 97, 1000, 640, 496, 2},          {"PD290", 94, 937.28, 800, 616, 2},
      {"Wraase SC2-180", 55, 711.0225, 320, 256, 1},
  };
  for (const Case& c : cases) {
    auto m = mode_named(text.str(), c.name);
    ASSERT_TRUE(m) << m.error();
    EXPECT_EQ(m->vis, c.vis) << c.name;
    // The scan time is a floating-point sum of segment lengths, so it is compared with a small
    // margin.
    EXPECT_NEAR(m->scan_ms, c.scan_ms, 1e-6) << c.name;
    EXPECT_EQ(m->width, c.width) << c.name;
    EXPECT_EQ(m->height, c.height) << c.name;
    EXPECT_EQ(m->lines_per_scan, c.lines_per_scan) << c.name;
  }
}

}  // namespace
}  // namespace sstv_modem
