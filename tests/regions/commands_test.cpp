/*
 * Runs the region commands (list, path, delete and import) on a scratch folder and compares their
 * answers, their error texts and the files on disk afterwards. The fixture's manager points at a
 * folder that does not exist yet, so a test creates it or lets an import do so. Listing shows
 * files under the names they have, while path, delete and import normalize the name first, and
 * several tests rest on that difference. Most calls hand the manager straight to the command; the
 * last test sends them through the app's dispatch, to see that a held import does not block other
 * commands.
 */
#include "regions/commands.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <future>
#include <memory>

#include "common/base64.hpp"
#include "core/configuration.hpp"
#include "events.hpp"
#include "page_call.hpp"
#include "region_fixtures.hpp"
#include "scratch_dir.hpp"

namespace {

namespace fs = std::filesystem;
using test_support::pmtiles_fixture;
using test_support::region_bytes;
using test_support::ScratchDir;
using test_support::write_file;

class RegionCommands : public ::testing::Test {
 protected:
  // The path the manager below was built with. Nothing creates it here, so a test that writes into
  // it directly has to make the folder first.
  fs::path folder() const { return scratch_ / "data" / "basemaps"; }

  std::vector<std::string> listed_ids() const {
    std::vector<std::string> ids;
    auto list = regions::regions_list(manager);
    EXPECT_TRUE(list) << list.error();
    for (const auto& region : *list) ids.push_back(region["id"]);
    return ids;
  }

  // Import answers asynchronously; waiting for its end here lets the tests use it like a plain
  // call.
  common::Result<nlohmann::ordered_json> import_region(const std::string& source) {
    return test_support::finish(regions::region_import(manager, source));
  }

  // Members are built in the order they are declared, and the manager takes its path from the
  // scratch folder, so that folder has to come first. It is also destroyed last, after the
  // manager.
  ScratchDir scratch_;
  regions::RegionManager manager{scratch_ / "data" / "basemaps"};
};

TEST_F(RegionCommands, AMissingOrEmptyFolderListsAsEmpty) {
  EXPECT_EQ(regions::regions_list(manager)->dump(), "[]");
  fs::create_directories(folder());
  // The content is a valid region, so the ending ".part" alone keeps it out of the list. An
  // unfinished copy must not be offered as a region.
  write_file(folder() / "x.pmtiles.part", region_bytes());
  EXPECT_EQ(regions::regions_list(manager)->dump(), "[]");
}

TEST_F(RegionCommands, ListsOnlyRegionFilesSortedByIdBytes) {
  // A folder with a region's ending, which gets a valid region inside it further down: the listing
  // neither takes the folder for a region nor looks into it.
  fs::create_directories(folder() / "sub.pmtiles");
  write_file(folder() / "a.pmtiles", region_bytes());
  write_file(folder() / "A.pmtiles", region_bytes());
  write_file(folder() / "Alps.PMTILES", region_bytes());
  write_file(folder() / "Col de Vars.pmtiles", region_bytes());
  write_file(folder() / "ab.pmtiles", region_bytes());
  // Nothing follows the header in this file: a header alone is the shortest file that still counts
  // as a region.
  write_file(folder() / "exact.pmtiles", pmtiles_fixture("v3-header.bin"));
  // Not regions: too short, another version, another ending, a folder, a link to nothing, and a
  // link to a region elsewhere (never followed out of the folder: neither its size nor its
  // header reaches the page).
  write_file(folder() / "short.pmtiles", pmtiles_fixture("v3-short.bin"));
  write_file(folder() / "old.pmtiles", pmtiles_fixture("v2-header.bin") + "tiles");
  write_file(folder() / "alps.mbtiles", region_bytes());
  write_file(folder() / "sub.pmtiles" / "deep.pmtiles", region_bytes());
  fs::create_symlink(scratch_ / "nowhere", folder() / "dangling.pmtiles");
  // The target holds valid region bytes, so being a link is the one reason for leaving
  // "linked.pmtiles" out.
  write_file(scratch_ / "elsewhere.bin", region_bytes());
  fs::create_symlink(scratch_ / "elsewhere.bin", folder() / "linked.pmtiles");

  // Bytes put capitals before small letters, so "Col de Vars" (C is 0x43) comes before "a" (0x61).
  // The ending is matched in any case and cut off: "Alps.PMTILES" has the id "Alps".
  EXPECT_EQ(listed_ids(), (std::vector<std::string>{"A", "Alps", "Col de Vars", "a", "ab", "exact"}));

  auto list = *regions::regions_list(manager);
  const auto& alps = list[1];
  // Comparing the dumped text of ordered objects checks the order of the keys as well as their
  // values. The file name keeps the spelling it has on disk.
  EXPECT_EQ(alps.dump(), nlohmann::ordered_json({{"id", "Alps"},
                                                 {"fileName", "Alps.PMTILES"},
                                                 {"bytes", region_bytes().size()},
                                                 {"header", common::base64_encode(pmtiles_fixture("v3-header.bin"))}})
                             .dump());
  // A version 3 header has 127 bytes. Base64 turns each started group of three into four
  // characters: 43 groups give 172. The header alone goes to the page, never the tiles.
  EXPECT_EQ(alps["header"].get<std::string>().size(), 172u);
}

// Both files exist and differ in blanks against underscores. The name asked for has blanks, but it
// is normalized to "Col_de_Vars" before the lookup, so the file with underscores is found and
// deleted and the one with blanks stays.
TEST_F(RegionCommands, PathAndDeleteLookForTheNormalizedName) {
  fs::create_directories(folder());
  write_file(folder() / "Col de Vars.pmtiles", region_bytes());
  write_file(folder() / "Col_de_Vars.pmtiles", region_bytes());

  auto path = regions::region_path(manager, "Col de Vars");
  ASSERT_TRUE(path) << path.error();
  EXPECT_EQ(path->get<std::string>(), (folder() / "Col_de_Vars.pmtiles").string());
  // The blanks at both ends are dropped for the file name, while the message quotes the name as it
  // was given.
  EXPECT_EQ(regions::region_path(manager, " Nowhere ").error(),
            "no region ' Nowhere ' at " + (folder() / "Nowhere.pmtiles").string());
  // This name breaks two rules, and the path separator is reported first. The bare ".." further
  // down has no separator and so meets the second rule.
  EXPECT_EQ(regions::region_path(manager, "../x").error(), "region name must not contain a path separator: ../x");

  EXPECT_TRUE(regions::region_delete(manager, "Col de Vars"));
  EXPECT_FALSE(fs::exists(folder() / "Col_de_Vars.pmtiles"));
  EXPECT_TRUE(fs::exists(folder() / "Col de Vars.pmtiles"));
  // Gone already: deleted all the same.
  EXPECT_EQ(regions::region_delete(manager, "Col de Vars")->dump(), "null");
  EXPECT_EQ(regions::region_delete(manager, "..").error(), "region name must not contain '..': ..");

  // A link is no region: it has no path, and deleting it removes the link alone.
  write_file(scratch_ / "elsewhere.bin", region_bytes());
  fs::create_symlink(scratch_ / "elsewhere.bin", folder() / "Linked.pmtiles");
  EXPECT_EQ(regions::region_path(manager, "Linked").error(),
            "no region 'Linked' at " + (folder() / "Linked.pmtiles").string());
  EXPECT_EQ(regions::region_delete(manager, "Linked")->dump(), "null");
  // symlink_status looks at the link itself, so a link left behind would be seen even if its
  // target were gone.
  EXPECT_FALSE(fs::exists(fs::symlink_status(folder() / "Linked.pmtiles")));
  EXPECT_EQ(test_support::read_file(scratch_ / "elsewhere.bin"), region_bytes());
}

TEST_F(RegionCommands, DeleteReportsWhatTheSystemRefuses) {
  // A folder holds the region's name. It is empty and could be removed as a folder, but the
  // command must refuse it.
  fs::create_directories(folder() / "Stuck.pmtiles");
  auto deleted = regions::region_delete(manager, "Stuck");
  ASSERT_FALSE(deleted);
  EXPECT_TRUE(deleted.error().starts_with("failed to delete " + (folder() / "Stuck.pmtiles").string() + ": "))
      << deleted.error();
  // The system's own wording between the prefix and the closing parenthesis is not compared.
  EXPECT_TRUE(deleted.error().ends_with(")")) << deleted.error();
}

TEST_F(RegionCommands, ImportCopiesAValidRegionUnderItsNormalizedName) {
  // The "ö" takes two bytes in UTF-8 but becomes one underscore, the blank becomes another, and
  // the ending is written in small letters: "K_ln_Bonn.pmtiles".
  const fs::path source = scratch_ / "picked" / "K\u00f6ln Bonn.PMTiles";
  fs::create_directories(source.parent_path());
  write_file(source, region_bytes("tiles"));
  // Mode 0640 is neither the 0644 usual for a new file nor a private 0600, so the comparison below
  // shows that the copy took over the source's mode.
  fs::permissions(source, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);

  auto imported = import_region(source.string());
  ASSERT_TRUE(imported) << imported.error();
  EXPECT_EQ((*imported)["id"], "K_ln_Bonn");
  EXPECT_EQ((*imported)["fileName"], "K_ln_Bonn.pmtiles");
  EXPECT_EQ((*imported)["bytes"], region_bytes("tiles").size());
  const fs::path copy = folder() / "K_ln_Bonn.pmtiles";
  EXPECT_EQ(test_support::read_file(copy), region_bytes("tiles"));
  EXPECT_EQ(fs::status(copy).permissions(), fs::status(source).permissions());
  EXPECT_EQ(listed_ids(), std::vector<std::string>{"K_ln_Bonn"});
}

TEST_F(RegionCommands, ImportRefusesAndChangesNothing) {
  const fs::path picked = scratch_ / "picked";
  fs::create_directories(picked);
  write_file(picked / "short.pmtiles", pmtiles_fixture("v3-short.bin"));
  write_file(picked / "old.pmtiles", pmtiles_fixture("v2-header.bin") + "tiles");
  write_file(picked / "Alps.pmtiles", region_bytes("other tiles"));
  write_file(picked / "bad..name.pmtiles", region_bytes());
  // Nothing ever writes to this pipe, so an ordinary open for reading would wait for good, while
  // /dev/zero opens at once and has no end. Both must be refused by their kind, and so must the
  // pipe when a link leads to it.
  ASSERT_EQ(::mkfifo((picked / "fifo.pmtiles").c_str(), 0600), 0);
  fs::create_symlink(picked / "fifo.pmtiles", picked / "to-fifo.pmtiles");
  fs::create_symlink("/dev/zero", picked / "zeros.pmtiles");
  fs::create_directories(folder());
  // Its tiles differ from those of the picked "Alps.pmtiles", so the comparison at the end would
  // show an overwrite.
  write_file(folder() / "Alps.pmtiles", region_bytes("tiles"));
  const std::string not_regular = ": it is not a regular file";

  struct Case {
    std::string source;
    std::string error;
  };
  const Case cases[] = {
      {(picked / "short.pmtiles").string(), "invalid"},
      {(picked / "old.pmtiles").string(), "invalid"},
      // Already in the folder under the same normalized name, even though the files differ.
      {(picked / "Alps.pmtiles").string(), "exists"},
      {(picked / "missing.pmtiles").string(), "no file at " + (picked / "missing.pmtiles").string()},
      // Neither waited on nor read without end.
      {(picked / "fifo.pmtiles").string(), "failed to open " + (picked / "fifo.pmtiles").string() + not_regular},
      {(picked / "to-fifo.pmtiles").string(), "failed to open " + (picked / "to-fifo.pmtiles").string() + not_regular},
      {(picked / "zeros.pmtiles").string(), "failed to open " + (picked / "zeros.pmtiles").string() + not_regular},
      {picked.string(), "failed to open " + picked.string() + not_regular},
      {(picked / "bad..name.pmtiles").string(),
       "region name must not contain '..': bad..name.pmtiles"},
  };
  for (const auto& c : cases) {
    auto imported = import_region(c.source);  // a bounded wait: a hung import fails the test
    ASSERT_FALSE(imported) << c.source;
    EXPECT_EQ(imported.error(), c.error) << c.source;
  }
  // The region that was there from the start is the whole list after nine refusals.
  EXPECT_EQ(listed_ids(), std::vector<std::string>{"Alps"});
  EXPECT_FALSE(fs::exists(folder() / "fifo.pmtiles.part"));
  EXPECT_EQ(test_support::read_file(folder() / "Alps.pmtiles"), region_bytes("tiles"));
  EXPECT_FALSE(fs::exists(folder() / "short.pmtiles"));
  EXPECT_FALSE(fs::exists(folder() / "old.pmtiles"));
}

// An import meets the limits a download meets: no region past the largest, and at least the
// free margin left on the disk; nothing is left behind. The disk is a stand-in that fills as the
// part file grows.
TEST_F(RegionCommands, ImportStaysWithinTheLargestRegionAndTheFreeMargin) {
  constexpr std::uint64_t kMargin = 1 << 30;
  const fs::path source = scratch_ / "Alps.pmtiles", part = folder() / "Alps.pmtiles.part";
  // The tiles alone are 3 << 20 = 3145728 bytes, three times the 1048576 that the first two cases
  // allow as size or as room.
  write_file(source, region_bytes(std::string(3 << 20, 't')));
  const std::uint64_t size = fs::file_size(source);
  const std::string too_large = "import failed: the region is larger than 1048576 bytes, the most a region may hold";
  const std::string no_room =
      "import failed: the disk of " + folder().string() + " would have less than 1073741824 bytes free";

  struct Case {
    const char* what;
    std::uint64_t largest;
    std::uint64_t room;  // free beyond the margin before the import
    std::string error;   // empty: imported
  };
  // The last case fixes the boundary: a region as large as the limit is accepted, and so is one
  // that leaves exactly the margin free. One limit is set far out of reach in the other cases, so
  // the error shows which one stopped the import.
  const Case cases[] = {
      {"past the largest", 1 << 20, 1ull << 40, too_large},
      {"past the room", regions::kLargestRegion, 1 << 20, no_room},
      {"no room at all", regions::kLargestRegion, 0, no_room},
      {"exactly the largest and the room", size, size, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A region left from an earlier case would be answered with "exists" before the limits matter.
    fs::remove_all(folder());
    regions::DownloadSettings limited;
    limited.largest = c.largest;
    limited.free_margin = kMargin;
    // Free space shrinks by what the part file holds, and std::min keeps the unsigned subtraction
    // from wrapping. The result never drops below the margin: with no room it is exactly
    // 1073741824, and the import is still refused. The check therefore has to count bytes that are
    // yet to be written, not just compare the free space with the margin.
    limited.free_space = [&part, room = c.room](const fs::path&) -> common::Result<std::uint64_t> {
      std::error_code error;
      const std::uint64_t written = fs::exists(part, error) ? fs::file_size(part, error) : 0;
      return kMargin + room - std::min(room, written);
    };
    regions::RegionManager limited_manager(folder(), limited);
    auto imported = test_support::finish(regions::region_import(limited_manager, source.string()));
    if (c.error.empty()) {
      ASSERT_TRUE(imported) << imported.error();
      EXPECT_EQ(test_support::read_file(folder() / "Alps.pmtiles").size(), size);
    } else {
      ASSERT_FALSE(imported);
      EXPECT_EQ(imported.error(), c.error);
      EXPECT_FALSE(fs::exists(folder() / "Alps.pmtiles"));
    }
    EXPECT_FALSE(fs::exists(part));
  }
}

TEST_F(RegionCommands, ImportCreatesTheFolderAndReportsWhenItCannot) {
  const fs::path source = scratch_ / "Alps.pmtiles";
  write_file(source, region_bytes());
  // A file where the data folder should be.
  write_file(scratch_ / "data", "not a folder");
  auto imported = import_region(source.string());
  ASSERT_FALSE(imported);
  EXPECT_TRUE(imported.error().starts_with("failed to create " + folder().string() + ": ")) << imported.error();

  // With the file gone the same import succeeds and creates both levels, "data" and "basemaps".
  fs::remove(scratch_ / "data");
  EXPECT_TRUE(import_region(source.string()));
  EXPECT_TRUE(fs::is_directory(folder()));
}

// A region may be gigabytes: while its copy is held, the page's other commands still answer,
// and the copy shows up in no list before it is complete and under its name.
TEST_F(RegionCommands, ImportCopiesOffTheMainThread) {
  auto app = shell::App::headless(core::build_configuration());
  // The app shares this manager, which works on the same folder as the fixture's own, so
  // listed_ids() further down sees what this import puts there.
  auto held = std::make_shared<regions::RegionManager>(folder());
  app->manage(held);
  const fs::path source = scratch_ / "Alps.pmtiles";
  write_file(source, region_bytes("tiles"));

  std::promise<void> copied, go_on;
  std::shared_future<void> going_on = go_on.get_future().share();
  // The hook runs inside the import. It reports that the import got there and then holds it until
  // go_on is set, so it has to be in place before the dispatch.
  held->while_importing = [&] {
    copied.set_value();
    going_on.wait_for(std::chrono::minutes(1));  // only a guard against a hung test
  };
  // A promise cannot be copied, so the reply shares ownership of it and can be kept until the
  // import answers.
  auto imported = std::make_shared<std::promise<test_support::PageAnswer>>();
  auto answer = imported->get_future();
  core::dispatch(*app, test_support::page_call("region_import", nlohmann::json{{"sourcePath", source}}.dump(),
                                               shell::Reply([imported](bool ok, std::string json) {
                                                 imported->set_value({ok, std::move(json)});
                                               })));
  ASSERT_EQ(copied.get_future().wait_for(std::chrono::minutes(1)), std::future_status::ready);
  // A wait of zero seconds just looks. Had dispatch run the import on this thread, the hook would
  // have held it here for its full minute and the answer would already be there.
  EXPECT_NE(answer.wait_for(std::chrono::seconds(0)), std::future_status::ready) << "answered before it was in place";
  std::vector<shell::Reply> replies;
  // Asked while the import is held: the list has to answer, and must not show the copy yet.
  auto listed = test_support::answer_of(*app, "regions_list", "{}", replies);
  EXPECT_TRUE(listed.ok);
  EXPECT_EQ(listed.json, "[]");

  go_on.set_value();
  ASSERT_EQ(answer.wait_for(std::chrono::minutes(1)), std::future_status::ready);
  auto done = answer.get();
  ASSERT_TRUE(done.ok) << done.json;
  EXPECT_EQ(nlohmann::json::parse(done.json)["fileName"], "Alps.pmtiles");
  EXPECT_EQ(listed_ids(), std::vector<std::string>{"Alps"});
  EXPECT_FALSE(fs::exists(folder() / "Alps.pmtiles.part"));
}

}  // namespace
