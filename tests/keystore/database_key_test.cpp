// The key step over a scripted store of keys: where the key comes from, what is written, and
// the texts of every failure.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>

#include "../db/db_test_support.hpp"
#include "common/hex.hpp"
#include "keystore/database_key.hpp"

namespace {

using db_test::read_file;
using db_test::ScratchDir;
using db_test::write_file;
using Bytes = std::vector<std::uint8_t>;
using GetAnswer = std::expected<std::optional<Bytes>, std::string>;

// The id handed to database_key; ScriptedRing checks that it arrives unchanged in get and set.
const std::string kApp = "com.vessmark.pellucor.desktop";
// The exact contents of key.keyring, the marker that tells later starts to look for the key in the
// keyring.
const std::string kMarker = "The database key for this install is in the system keyring, not in this folder.\n";

// Answers `get` from a script (the last answer repeats) and records every call.
class ScriptedRing : public keystore::Ring {
 public:
  // Needs at least one answer: with an empty script, get throws from at().
  std::vector<GetAnswer> gets;
  // Success unless a test sets an error.
  std::expected<void, std::string> set_answer;
  // Runs inside set, before its answer is given, so a test can change the folder in the middle of
  // a first start.
  std::function<void()> on_set;
  int get_calls = 0, set_calls = 0;
  // The key from the last successful set; a refused set leaves it as it was.
  std::optional<std::array<std::uint8_t, 32>> stored;

  GetAnswer get(const std::string& app_id) override {
    EXPECT_EQ(app_id, kApp);
    // With two answers, calls 0, 1 and 2 get the first, the second and the second again.
    const auto& answer = gets.at(std::min<std::size_t>(get_calls, gets.size() - 1));
    ++get_calls;
    // The key is made inside database_key, so a script can't know it beforehand. An empty answer
    // is therefore swapped for the stored key once set has succeeded.
    if (answer && *answer && answer->value().empty() && stored) return Bytes(stored->begin(), stored->end());
    return answer;
  }
  std::expected<void, std::string> set(const std::string& app_id, const std::array<std::uint8_t, 32>& key) override {
    EXPECT_EQ(app_id, kApp);
    ++set_calls;
    if (on_set) on_set();
    if (set_answer) stored = key;
    return set_answer;
  }
};

// An empty byte string in a script stands for "whatever set stored".
const GetAnswer kStoredKey = Bytes{};
// A read that worked and found no entry. This differs from failure(): on a first start it lets a
// new key be written, while an unreadable keyring is not written to.
const GetAnswer kNoKey = std::optional<Bytes>{};
GetAnswer bytes_of(std::size_t n, std::uint8_t fill = 7) { return Bytes(n, fill); }
GetAnswer failure(std::string text) { return std::unexpected(std::move(text)); }

// The full error for an install whose marker is there but whose keyring can't be read; only the
// cause at the end varies.
std::string keyring_failed(const std::string& cause) {
  return "The database key is kept in the system keyring, and the keyring could not be read. Nothing has been "
         "changed: start Pellucor again once the keyring is available.\n\nWhat the system said: " + cause;
}

// An install that already has a key file, a marker or both. In `plain`, nullopt means no file,
// while an empty string means a file of 0 bytes, which is an error.
struct StartedCase {
  std::string name;
  std::optional<std::string> plain;  // contents of key.plain before the start
  bool marker;
  std::vector<GetAnswer> gets;
  std::string error;  // empty: success
  int get_calls;
};

TEST(DatabaseKey, ExistingInstallsReadTheirKeyOrFailWithTheirText) {
  const std::string key32(32, '\x11');
  // key.plain wins over the marker: the keyring is not asked, and a key.plain of the wrong length
  // fails instead of falling back to it. With the marker alone the keyring is asked once, and a
  // missing, short or unreadable entry ends the start, since a new key could not open the existing
  // database.
  const std::vector<StartedCase> cases = {
      {"key.plain of 32 bytes", key32, false, {failure("unused")}, "", 0},
      {"key.plain and marker", key32, true, {failure("unused")}, "", 0},
      {"empty key.plain", "", true, {kNoKey}, "the stored database key is 0 bytes, expected 32", 0},
      {"key.plain of 31", std::string(31, 'a'), false, {kNoKey}, "the stored database key is 31 bytes, expected 32", 0},
      {"key.plain of 33", std::string(33, 'a'), false, {kNoKey}, "the stored database key is 33 bytes, expected 32", 0},
      {"keyring unreadable", std::nullopt, true, {failure("DBus error: no bus")}, keyring_failed("DBus error: no bus"), 1},
      {"keyring without entry", std::nullopt, true, {kNoKey},
       "The database key is kept in the system keyring, and the keyring has no entry for it. Without that key the "
       "database cannot be opened. Nothing has been changed.",
       1},
      {"keyring entry of 16 bytes", std::nullopt, true, {bytes_of(16)}, "the stored database key is 16 bytes, expected 32", 1},
      {"keyring entry not a key", std::nullopt, true, {failure(keystore::kNotAKey)}, keyring_failed(keystore::kNotAKey), 1},
      {"keyring entry of 32 bytes", std::nullopt, true, {bytes_of(32, 0x22)}, "", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    if (c.plain) write_file(dir / "key.plain", *c.plain);
    if (c.marker) write_file(dir / "key.keyring", kMarker);
    ScriptedRing ring;
    ring.gets = c.gets;
    auto result = keystore::database_key(dir.path(), kApp, ring);
    EXPECT_EQ(ring.get_calls, c.get_calls);
    // An existing install never writes to the keyring, whether the start succeeds or fails.
    EXPECT_EQ(ring.set_calls, 0);
    if (!c.error.empty()) {
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(result.error(), c.error);
    } else {
      ASSERT_TRUE(result.has_value()) << result.error();
      EXPECT_EQ(result->store, c.plain ? "file" : "keyring");
      // The two sources use different bytes, so the first byte tells which one the key came from.
      EXPECT_EQ(result->key[0], c.plain ? 0x11 : 0x22);
    }
    // The files stay as they were, on failure too: key.plain keeps its bytes, and the marker is
    // neither added nor removed.
    if (c.plain) {
      EXPECT_EQ(read_file(dir / "key.plain"), *c.plain);
    }
    EXPECT_EQ(std::filesystem::exists(dir / "key.keyring"), c.marker);
  }
}

TEST(DatabaseKey, UnreadableKeyFileFails) {
  ScratchDir dir;
  // A folder in the file's place must not pass for a missing key.plain. The script answers "no
  // entry", so a start that took it for missing would go on to make a new key.
  std::filesystem::create_directory(dir / "key.plain");
  ScriptedRing ring;
  ring.gets = {kNoKey};
  auto result = keystore::database_key(dir.path(), kApp, ring);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "failed to read " + (dir / "key.plain").string() + ": it is not a regular file");
}

// A start in an empty folder, with neither key.plain nor marker.
struct FirstStartCase {
  std::string name;
  std::vector<GetAnswer> gets;  // before set (the check for an existing key), then the read-back
  std::expected<void, std::string> set_answer;
  int set_calls;
  std::string store;
  std::string reason;  // of the fallback line
};

TEST(DatabaseKey, FirstStartKeepsTheKeyInTheKeyringOrFallsBackToTheFile) {
  // A new key counts as kept only when a second get returns the same bytes; otherwise it goes to
  // key.plain with the reason. An entry that is no valid key is overwritten here, though the same
  // entry is an error once a marker exists, because no database depends on it yet. A keyring that
  // can't be read gets no set at all, as it may hold a good key.
  const std::vector<FirstStartCase> cases = {
      {"keyring keeps it", {kNoKey, kStoredKey}, {}, 1, "keyring", ""},
      {"set fails", {kNoKey}, std::unexpected(std::string("DBus error: no bus")), 1, "file", "DBus error: no bus"},
      {"create prompt dismissed", {kNoKey}, std::unexpected(std::string("Secret Service: unlock prompt was dismissed")), 1,
       "file", "Secret Service: unlock prompt was dismissed"},
      {"read-back fails", {kNoKey, failure("DBus error: gone")}, {}, 1, "file",
       "it took the key and then could not be read: DBus error: gone"},
      {"read-back gives another key", {kNoKey, bytes_of(32, 9)}, {}, 1, "file",
       "it took the key and did not give the same one back"},
      {"read-back gives nothing", {kNoKey, kNoKey}, {}, 1, "file", "it took the key and did not give the same one back"},
      {"an invalid entry is replaced", {bytes_of(16), kStoredKey}, {}, 1, "keyring", ""},
      {"a non-hex entry is replaced", {failure(keystore::kNotAKey), kStoredKey}, {}, 1, "keyring", ""},
      {"an unreadable keyring is left alone", {failure("DBus error: locked")}, {}, 0, "file", "DBus error: locked"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    ScriptedRing ring;
    ring.gets = c.gets;
    ring.set_answer = c.set_answer;
    testing::internal::CaptureStderr();
    auto result = keystore::database_key(dir.path(), kApp, ring);
    // Collected before the first ASSERT, so a failing case doesn't leave standard error captured.
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(result.has_value()) << result.error();
    EXPECT_EQ(ring.set_calls, c.set_calls);
    EXPECT_EQ(result->store, c.store);
    if (c.store == "keyring") {
      EXPECT_EQ(read_file(dir / "key.keyring"), kMarker);
      EXPECT_FALSE(std::filesystem::exists(dir / "key.plain"));
      // The caller gets the very key that the keyring took.
      EXPECT_EQ(result->key, *ring.stored);
      EXPECT_EQ(err, "");
    } else {
      const auto plain = dir / "key.plain";
      const std::string bytes = read_file(plain);
      // The file holds the raw 32 bytes, not hex.
      EXPECT_EQ(bytes, std::string(result->key.begin(), result->key.end()));
      // The word struct is needed because a function named stat exists too.
      struct stat info{};
      ASSERT_EQ(stat(plain.c_str(), &info), 0);
      // Read and write for the owner, nothing for group or others. The mask drops the file type
      // bits.
      EXPECT_EQ(info.st_mode & 0777, 0600u);
      EXPECT_FALSE(std::filesystem::exists(dir / "key.keyring"));
      EXPECT_EQ(err, "keystore: the database key is kept in " + plain.string() +
                         " because the system keyring could not keep it: " + c.reason + "\n");
      // The fallback line must never show the key itself.
      EXPECT_EQ(err.find(common::hex_encode(result->key)), std::string::npos);
    }
  }
}

TEST(DatabaseKey, FirstStartReusesAValidKeyTheKeyringAlreadyHolds) {
  ScratchDir dir;
  ScriptedRing ring;
  // A valid key in the keyring but an empty folder, as after the key files were deleted. The key
  // is adopted without a set and the marker written again; a new key would lock out a database
  // made with the old one.
  ring.gets = {bytes_of(32, 0x5a)};
  auto result = keystore::database_key(dir.path(), kApp, ring);
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(ring.set_calls, 0);
  EXPECT_EQ(result->store, "keyring");
  EXPECT_EQ(result->key, (std::array<std::uint8_t, 32>{0x5a, 0x5a, 0x5a, 0x5a, 0x5a, 0x5a, 0x5a, 0x5a, 0x5a, 0x5a, 0x5a,
                                                        0x5a, 0x5a, 0x5a, 0x5a, 0x5a, 0x5a, 0x5a, 0x5a, 0x5a, 0x5a, 0x5a,
                                                        0x5a, 0x5a, 0x5a, 0x5a, 0x5a, 0x5a, 0x5a, 0x5a, 0x5a, 0x5a}));
  EXPECT_EQ(read_file(dir / "key.keyring"), kMarker);
}

TEST(DatabaseKey, KeyFileMadeByOthersMeanwhileFailsTheStart) {
  ScratchDir dir;
  ScriptedRing ring;
  ring.gets = {kNoKey};
  ring.set_answer = std::unexpected(std::string("DBus error: no bus"));
  // Plays a second process that creates key.plain after this start found none and before it falls
  // back to the file.
  ring.on_set = [&] { write_file(dir / "key.plain", std::string(32, 'x')); };
  auto result = keystore::database_key(dir.path(), kApp, ring);
  ASSERT_FALSE(result.has_value());
  // The file is created exclusively, so the start fails with EEXIST (17) instead of replacing a
  // key that the other process may already use.
  EXPECT_EQ(result.error(), "failed to create " + (dir / "key.plain").string() + ": File exists (os error 17)");
  EXPECT_EQ(read_file(dir / "key.plain"), std::string(32, 'x'));
}

TEST(DatabaseKey, FromHexAndHexEncode) {
  struct Case {
    std::string text;
    std::optional<Bytes> bytes;
  };
  // Empty text, an odd number of digits and any character that is not a hex digit, a space
  // included, give nullopt. Both letter cases are read: "00ff0A" gives 0, 255, 10.
  const std::vector<Case> cases = {
      {"", std::nullopt},        {"0", std::nullopt},          {"0g", std::nullopt},
      {"00ff0A", Bytes{0, 255, 10}}, {"ABcd", Bytes{0xab, 0xcd}}, {"12 3", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(keystore::from_hex(c.text), c.bytes) << c.text;
  std::array<std::uint8_t, 32> key{};
  // Steps of 8 end at 31 * 8 = 248, or f8, which still fits a byte. The first bytes, 00 and 08,
  // show that leading zeros are kept.
  for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(i * 8);
  EXPECT_EQ(common::hex_encode(key), "0008101820283038404850586068707880889098a0a8b0b8c0c8d0d8e0e8f0f8");
}

}  // namespace
