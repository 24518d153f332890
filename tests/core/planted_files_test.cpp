// Something planted where the host keeps its own files (a FIFO, a link to a file elsewhere) is
// read as an unreadable file of that kind: it never holds the thread that reads it, and nothing
// outside the data folder is read or written through it.

#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "answer_within_bound.hpp"
#include "bundle/store.hpp"
#include "journal/journal.hpp"
#include "keystore/database_key.hpp"
#include "regions/region_file.hpp"
#include "scratch_dir.hpp"
#include "update/held_store.hpp"
#include "update/reconcile.hpp"

namespace {

namespace fs = std::filesystem;

// A ring that holds nothing; the key steps of these cases fail before they ask it.
class EmptyRing : public keystore::Ring {
 public:
  std::expected<std::optional<std::vector<std::uint8_t>>, std::string> get(const std::string&) override {
    // An answer without a key, which is not the same as the error that set returns.
    return std::nullopt;
  }
  std::expected<void, std::string> set(const std::string&, const std::array<std::uint8_t, 32>&) override {
    return std::unexpected(std::string("no keyring here"));
  }
};

// What is put at the place. A plain open of a FIFO for reading waits for a writer, and a plain
// open of a symbolic link follows it to its target.
enum class Planted { Fifo, LinkOut };

TEST(PlantedFiles, AreReadAsUnreadableFilesWithoutWaiting) {
  test_support::ScratchDir scratch;
  const fs::path data = scratch / "data", held = data / "update", outside = scratch / "outside";
  const std::string not_regular = "it is not a regular file";

  struct Case {
    std::string what;
    fs::path place;
    Planted planted;
    // Gives text for success and for failure alike, so that one string comparison serves every
    // case.
    std::function<std::string()> read;  // what the host makes of the place
    std::string expected;
  };
  // The note is made before the entries are taken. The expected [] therefore shows two things:
  // nothing was read from the place, and the note was not kept either.
  auto journal_entries = [held] {
    journal::Journal journal(held);
    journal.note("a note");
    return journal.take().dump();
  };
  auto key_step = [data] {
    EmptyRing ring;
    auto key = keystore::database_key(data, "pellucor.test", ring);
    // A key that was read after all gives a text that cannot equal the expected error, and it
    // names the store it came from.
    return key ? std::string("a key from ") + key->store : key.error();
  };
  auto held_record = [held] {
    auto record = update::HeldStore(held).manifest();
    return record ? std::string("a record") : record.error();
  };
  auto bundle_record = [held] {
    journal::Journal journal(held);
    bundle::read_state(bundle::BundleStore(held / "bundles"), journal);
    return journal.take().dump();
  };
  // Only the installer is planted in this case, so a readable record has to be written first. The
  // build given to reconcile has the same version and signature as that record, and the answer is
  // the reason for which the held update was dropped.
  auto held_installer = [held] {
    update::HeldStore store(held);
    if (auto written = store.write_manifest({"1.17.0", "sig", 4, 1, std::nullopt, std::nullopt}); !written) {
      return written.error();
    }
    auto settled = update::reconcile(store, "", update::Build{"1.17.0", "sig"}, false);
    return settled.dropped ? settled.dropped->reason : std::string("kept");
  };
  auto region_header = [data] {
    return regions::read_header(data / "basemaps" / "Alps.pmtiles") ? std::string("a header") : std::string("none");
  };

  // The message holds the full path of the key file, which lies in the scratch folder, so it is
  // put together at run time.
  const std::string key_refused = fmt::format("failed to read {}: {}", (data / "key.plain").string(), not_regular);
  const Case cases[] = {
      {"journal", held / "journal.log", Planted::Fifo, journal_entries, "[]"},
      {"journal", held / "journal.log", Planted::LinkOut, journal_entries, "[]"},
      {"database key", data / "key.plain", Planted::Fifo, key_step, key_refused},
      {"database key", data / "key.plain", Planted::LinkOut, key_step, key_refused},
      {"held installer's record", held / "held.json", Planted::Fifo, held_record, not_regular},
      {"held installer's record", held / "held.json", Planted::LinkOut, held_record, not_regular},
      {"held installer", held / "held-setup.exe", Planted::Fifo, held_installer,
       "the installer could not be opened: " + not_regular},
      {"bundles' record", held / "bundles" / "state.json", Planted::Fifo, bundle_record,
       R"json([{"at":0,"text":"removed every downloaded bundle: their record could not be read (it is not a regular file)"}])json"},
      {"region file", data / "basemaps" / "Alps.pmtiles", Planted::Fifo, region_header, "none"},
  };
  for (const auto& c : cases) {
    const std::string label = fmt::format("{} as {}", c.what, c.planted == Planted::Fifo ? "a FIFO" : "a link out");
    // Neighbouring cases plant at the same place, and create_symlink fails where something already
    // exists, so the FIFO of the case before has to be gone.
    fs::remove_all(data);
    fs::remove_all(outside);
    fs::create_directories(c.place.parent_path());
    fs::create_directories(outside);
    // 32 bytes: a database key, were it read through the link.
    const std::string outside_text = "outside, and thirty-two bytes ok";
    test_support::write_file(outside / "file", outside_text);
    if (c.planted == Planted::Fifo) {
      ASSERT_EQ(::mkfifo(c.place.c_str(), 0600), 0) << label;
    } else {
      fs::create_symlink(outside / "file", c.place);
    }

    std::string answer = test_support::answer_within_bound(c.read);
    // Journal times differ from run to run.
    for (auto at = answer.find("\"at\":"); at != std::string::npos; at = answer.find("\"at\":", at + 1)) {
      // The key with its quotes and colon is five characters long, so at + 5 is the first digit of
      // the time, and the text up to the next comma is replaced: {"at":1712,"text" becomes
      // {"at":0,"text". The search then goes on from at + 1, which keeps it from finding the same
      // key again.
      answer.replace(at + 5, answer.find(',', at) - at - 5, "0");
    }
    EXPECT_EQ(answer, c.expected) << label;
    // Shows that nothing was written through the link, which the answer alone would not tell.
    EXPECT_EQ(test_support::read_file(outside / "file"), outside_text) << label;
  }
}

}  // namespace
