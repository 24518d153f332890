/*
 * Opens signed zip bundles from memory and reads files back out of them, or checks the exact
 * reason for a refusal. Each test builds an archive with make_zip, signs its final bytes, and
 * hands bytes, public key and signature to Loaded::open. A bundle that opens must have a matching
 * signature, a readable zip, a complete bundle.json and an index.html. Damage to any other entry
 * comes to light later, when file() is asked for it. The signature covers the archive as a whole,
 * so a test has to make its changes before signing unless a mismatch is what it wants.
 */
#include "bundle/loaded.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "signing/minisign.hpp"

#include "scratch_dir.hpp"
#include "test_signer.hpp"
#include "zip_maker.hpp"

using test_support::bytes_of;
using test_support::make_zip;
using test_support::TestKey;
using test_support::text_of;
using test_support::ZipEntry;

namespace {

const std::string kId(64, 'a');
const std::string kFingerprint(64, 'f');

// The default `built` is far above the 32-bit maximum of 4294967295, so a narrower field would not
// return it intact. `extra` is a key that the manifest reader has to skip.
std::string manifest_json(const std::string& id = kId, std::uint64_t built = 1700000000000) {
  return R"({"id":")" + id + R"(","fingerprint":")" + kFingerprint + R"(","built":)" + std::to_string(built) +
         R"(,"commit":"abc","version":"2.0.0","extra":[1]})";
}

// The boolean marks an entry as stored instead of compressed, so the set covers both kinds as well
// as a directory entry, `assets/`, which has no content.
std::vector<ZipEntry> good_entries() {
  return {
      {"bundle.json", manifest_json(), false},
      {"index.html", "<html><head></head><body>served from the archive</body></html>", true},
      {"assets/", "", false},
      {"assets/app.js", std::string(5000, 'j') + "console.log(1)", false},
  };
}

// Flips one byte inside a stored entry's data, so the entry no longer matches its CRC-32.
std::vector<std::uint8_t> corrupt_entry(std::vector<std::uint8_t> zip, const std::string& content) {
  // The search works on raw zip bytes, so the content must belong to a stored entry; compressed
  // text would not be found. Flipping 0x20 in a letter changes only its case: in the fingerprint,
  // byte 32 turns from `f` to `F`. The JSON stays well-formed, which leaves the CRC as the thing
  // that gives the damage away.
  auto text = text_of(zip);
  auto at = text.find(content);
  EXPECT_NE(at, std::string::npos);
  zip[at + content.size() / 2] ^= 0x20;
  return zip;
}

TEST(Loaded, OpensASignedBundleAndServesItsEntries) {
  auto key = TestKey::generate();
  auto zip = make_zip(good_entries());
  auto loaded = bundle::Loaded::open(zip, key.public_key_text(), key.sign(text_of(zip)));
  ASSERT_TRUE(loaded) << loaded.error();
  const auto& archive = **loaded;
  EXPECT_EQ(archive.manifest().id, kId);
  EXPECT_EQ(archive.manifest().fingerprint, kFingerprint);
  EXPECT_EQ(archive.manifest().built, 1700000000000u);
  EXPECT_EQ(archive.manifest().version, "2.0.0");
  EXPECT_EQ(text_of(std::vector(archive.bytes().begin(), archive.bytes().end())), text_of(zip));

  struct Case {
    const char* name;
    std::optional<std::string> content;
  };
  // Names must match exactly, including case and the direction of the slash. A directory entry is
  // in the archive but is not a file, so it gives the same empty result as a missing name.
  const Case cases[] = {
      {"index.html", "<html><head></head><body>served from the archive</body></html>"},
      {"assets/app.js", std::string(5000, 'j') + "console.log(1)"},
      {"assets/", std::nullopt},
      {"assets\\", std::nullopt},
      {"missing.css", std::nullopt},
      {"Index.html", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    auto file = archive.file(c.name);
    // This has to stop the test on a mismatch, because the comparison below dereferences both
    // optionals.
    ASSERT_EQ(file.has_value(), c.content.has_value()) << c.name;
    if (file) {
      EXPECT_EQ(text_of(*file), *c.content) << c.name;
    }
  }
}

TEST(Loaded, AnEntryThatFailsItsCrcIsNoFile) {
  auto key = TestKey::generate();
  auto entries = good_entries();
  entries.push_back({"broken.txt", "this stored entry is damaged after signing", true});
  // The byte is flipped before signing, so the signature is valid for the damaged archive and open
  // succeeds. The bad CRC then affects this one entry, and index.html can still be read.
  auto zip = corrupt_entry(make_zip(entries), "this stored entry is damaged after signing");
  auto loaded = bundle::Loaded::open(zip, key.public_key_text(), key.sign(text_of(zip)));
  ASSERT_TRUE(loaded) << loaded.error();
  EXPECT_FALSE((*loaded)->file("broken.txt"));
  EXPECT_TRUE((*loaded)->file("index.html"));
}

TEST(Loaded, MinisignSignedBundleOpensWithTheFixtureKey) {
  test_support::ScratchDir dir;
  auto zip = make_zip(good_entries());
  // Minisign's legacy form signs the message itself, while the newer form signs its BLAKE2b hash.
  // Both must be accepted for the same key.
  for (bool legacy : {false, true}) {
    auto signature = test_support::minisign_cli_sign(test_support::fixture_secret_key(), text_of(zip),
                                                     "timestamp:1\tfile:bundle.zip", legacy, dir.path());
    auto loaded = bundle::Loaded::open(zip, test_support::fixture_public_key_text(), test_support::base64(signature));
    EXPECT_TRUE(loaded) << (loaded ? "" : loaded.error());
  }
}

TEST(Loaded, EveryRefusalHasItsText) {
  auto key = TestKey::generate();
  auto other = TestKey::generate();
  auto good = make_zip(good_entries());
  // A valid index.html goes in alongside, so the manifest is the only possible ground for refusal.
  auto with_manifest = [](std::string manifest, bool stored = false) {
    return make_zip({{"bundle.json", manifest, stored}, {"index.html", "<html></html>", false}});
  };
  // A single changed bit in the middle, paired with the signature of the unchanged bytes. The key
  // id still matches, so the error speaks of the bytes and not of another key.
  auto flipped = good;
  flipped[flipped.size() / 2] ^= 0x01;

  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
    std::string signature;  // empty: signed with `key` over the bytes
    std::string expected;   // a text ending in "*" is a prefix
  };
  // Cases without a signature of their own are signed properly, so they get past the signature
  // check and fail on their content; even the empty archive does. Manifest errors come in two
  // stages: a missing or repeated key does not parse, while a zero `built` or a malformed id
  // parses and is then called incomplete.
  const Case cases[] = {
      {"signed by another key", good, other.sign(text_of(good)),
       "the signature does not match the bundle: it was made with key " + signing::key_id_text(other.key_id()) + "*"},
      {"truncated signature", good, key.sign(text_of(good)).substr(0, 100), "the signature could not be read: *"},
      {"a flipped byte", flipped, key.sign(text_of(good)),
       "the signature does not match the bundle: the signature is not valid for these bytes"},
      {"not a zip", bytes_of("this is plain text, signed"), "", "it is not a zip archive: Not a zip archive"},
      {"empty", {}, "", "it is not a zip archive: Not a zip archive"},
      {"no manifest", make_zip({{"index.html", "<html></html>", false}}), "", "it holds no bundle.json"},
      {"manifest fails its CRC", corrupt_entry(with_manifest(manifest_json(), true), kFingerprint), "",
       "its bundle.json could not be read: CRC error"},
      {"manifest not UTF-8", with_manifest("{\"id\":\"\xff\"}"), "",
       "its bundle.json could not be read: it is not UTF-8 text"},
      {"manifest not JSON", with_manifest("{"), "", "its bundle.json does not parse: parse error*"},
      {"manifest without id", with_manifest(R"({"fingerprint":"x","built":1})"), "",
       "its bundle.json does not parse: missing field `id`"},
      {"manifest with a key twice", with_manifest(R"({"id":"a","id":"b","fingerprint":"x","built":1})"), "",
       "its bundle.json does not parse: duplicate field `id`"},
      {"built 0", with_manifest(manifest_json(kId, 0)), "", "its bundle.json is incomplete"},
      {"upper-case id", with_manifest(manifest_json(std::string(64, 'A'))), "", "its bundle.json is incomplete"},
      {"short id", with_manifest(manifest_json("abc")), "", "its bundle.json is incomplete"},
      {"no index.html", make_zip({{"bundle.json", manifest_json(), false}, {"main.html", "<html></html>", false}}),
       "", "it holds no index.html"},
  };
  for (const auto& c : cases) {
    auto signature = c.signature.empty() ? key.sign(text_of(c.bytes)) : c.signature;
    auto loaded = bundle::Loaded::open(c.bytes, key.public_key_text(), signature);
    ASSERT_FALSE(loaded) << c.name;
    if (c.expected.ends_with('*')) {
      EXPECT_TRUE(loaded.error().starts_with(c.expected.substr(0, c.expected.size() - 1)))
          << c.name << ": " << loaded.error();
    } else {
      EXPECT_EQ(loaded.error(), c.expected) << c.name;
    }
  }
}

TEST(Loaded, ManyThreadsReadAtOnce) {
  auto key = TestKey::generate();
  std::vector<ZipEntry> entries = good_entries();
  for (int i = 0; i < 16; ++i) {
    // Every page has its own length and letter, from 20000 times `a` to 20015 times `p`, so data
    // mixed up between threads cannot compare equal. Even pages are stored and odd ones
    // compressed.
    entries.push_back({"page" + std::to_string(i) + ".js", std::string(20000 + i, static_cast<char>('a' + i)), i % 2 == 0});
  }
  auto zip = make_zip(entries);
  auto loaded = *bundle::Loaded::open(zip, key.public_key_text(), key.sign(text_of(zip)));
  // Readers only count mismatches; the single expectation runs on the main thread after all of
  // them are joined.
  std::atomic<int> wrong = 0;
  std::vector<std::thread> readers;
  for (int t = 0; t < 8; ++t) {
    readers.emplace_back([&, t] {
      for (int round = 0; round < 100; ++round) {
        // Threads start one page apart, so in the same round they read different pages: in round
        // 9, thread 7 wraps round to page 0 while thread 0 reads page 9.
        int i = (t + round) % 16;
        auto file = loaded->file("page" + std::to_string(i) + ".js");
        if (!file || text_of(*file) != std::string(20000 + i, static_cast<char>('a' + i))) ++wrong;
      }
    });
  }
  for (auto& r : readers) r.join();
  EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
