/*
 * Checks that an installer read back from an open descriptor is accepted only when its size, its
 * signature and the version named in the signed comment agree with the record. Each table row
 * gives the bytes, the record, the public key text and the expected refusal, and the expect method
 * writes the file and compares the outcome. One table holds what must pass, the other the exact
 * refusals.
 */
#include "update/read_and_verify.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include "scratch_dir.hpp"
#include "test_signer.hpp"

using test_support::TestKey;

namespace {

// The literal is split because E is a hex digit and would otherwise be read as part of the \x7f
// escape. The text is 24 bytes long.
const std::string kInstaller = "\x7f" "ELF the installer bytes";

// The size defaults to that of kInstaller, whatever bytes a case puts on disk; the case with one
// byte too many relies on this.
update::HeldManifest record_for(const std::string& version, const std::string& signature, std::size_t size = kInstaller.size()) {
  return update::HeldManifest{version, signature, size, 1, std::nullopt, std::nullopt};
}

// An installer on disk with the record kept beside it, read back under a trusted key.
struct Case {
  const char* name;
  std::string bytes;
  update::HeldManifest record;
  std::string key_text;
  std::string refusal;  // empty: the bytes come back; ending in '*': how the refusal starts
};

class ReadAndVerify : public ::testing::Test {
 protected:
  void expect(const Case& c) {
    test_support::write_file(dir / "held-setup.exe", c.bytes);
    // The function takes a descriptor rather than a path, and the test closes it itself after the
    // call.
    int fd = ::open((dir / "held-setup.exe").c_str(), O_RDONLY);
    auto bytes = update::read_and_verify(fd, c.record, c.key_text);
    ::close(fd);
    if (c.refusal.empty()) {
      ASSERT_TRUE(bytes) << c.name << ": " << bytes.error();
      EXPECT_EQ(std::string(bytes->begin(), bytes->end()), c.bytes) << c.name;
    } else if (c.refusal.ends_with('*')) {
      ASSERT_FALSE(bytes) << c.name;
      // The trailing star is cut off before comparing, so it does not count as part of the
      // expected text.
      EXPECT_TRUE(bytes.error().starts_with(c.refusal.substr(0, c.refusal.size() - 1)))
          << c.name << ": " << bytes.error();
    } else {
      ASSERT_FALSE(bytes) << c.name;
      EXPECT_EQ(bytes.error(), c.refusal) << c.name;
    }
  }

  test_support::ScratchDir dir;
  // Must stay above the key text, since members are initialised in the order they are declared.
  TestKey key = TestKey::generate();
  const std::string ours = key.public_key_text();
};

TEST_F(ReadAndVerify, AcceptsTheSignedVersionWhereverItStands) {
  // The version piece may stand anywhere among the tab-separated pieces. A record of v1.4.0
  // matches a signed 1.4.0, and nightly, which is no version number, matches as plain text. The
  // minisign row is signed with the fixture key and so needs that key's public text.
  const Case cases[] = {
      {"version last", kInstaller,
       record_for("1.4.0", key.sign(kInstaller, "timestamp:1700000000\tfile:setup\tversion:1.4.0")), ours, ""},
      {"version first", kInstaller, record_for("1.4.0", key.sign(kInstaller, "version:1.4.0\ttimestamp:1\tfile:setup")),
       ours, ""},
      {"record with a leading v", kInstaller,
       record_for("v1.4.0", key.sign(kInstaller, "file:setup\tversion:1.4.0\ttimestamp:1")), ours, ""},
      {"texts that are not versions", kInstaller, record_for("nightly", key.sign(kInstaller, "version:nightly")), ours,
       ""},
      {"minisign with the fixture key", kInstaller,
       record_for("1.4.0", test_support::base64(test_support::minisign_cli_sign(
                               test_support::fixture_secret_key(), kInstaller, "timestamp:1\tfile:setup\tversion:1.4.0",
                               false, dir.path()))),
       test_support::fixture_public_key_text(), ""},
  };
  for (const auto& c : cases) expect(c);
}

TEST_F(ReadAndVerify, Refusals) {
  // The first row has 24 + 1 = 25 bytes and a signature that cannot be decoded; getting the size
  // refusal shows that the size is checked first. Build metadata counts as a difference, so
  // 1.4.0+b7 is not 1.4.0, and the piece name is case-sensitive: Version: is not found.
  const Case cases[] = {
      {"one byte longer, before any signature work", kInstaller + "!", record_for("1.4.0", "not even base64"), ours,
       "the installer is 25 bytes, not the 24 that were downloaded"},
      {"build metadata differs", kInstaller, record_for("1.4.0", key.sign(kInstaller, "version:1.4.0+b7")), ours,
       "the signature is for version 1.4.0+b7, not 1.4.0"},
      {"older version signed", kInstaller, record_for("1.4.0", key.sign(kInstaller, "t:1\tversion:1.3.9")), ours,
       "the signature is for version 1.3.9, not 1.4.0"},
      {"texts differ", kInstaller, record_for("nightly", key.sign(kInstaller, "version:nightly2")), ours,
       "the signature is for version nightly2, not nightly"},
      {"no version piece", kInstaller, record_for("1.4.0", key.sign(kInstaller, "timestamp:1\tfile:x\tVersion:1.4.0")),
       ours, "the signature names no version"},
      {"another key", kInstaller, record_for("1.4.0", TestKey::generate().sign(kInstaller, "version:1.4.0")), ours,
       "the signature does not match the installer: *"},
  };
  for (const auto& c : cases) expect(c);

  // Descriptor -1 makes the read itself fail, which is reported with the system's text, before the
  // empty signature matters.
  auto unreadable = update::read_and_verify(-1, record_for("1.4.0", ""), ours);
  EXPECT_EQ(unreadable.error(), "the installer could not be read: Bad file descriptor (os error 9)");
}

}  // namespace
