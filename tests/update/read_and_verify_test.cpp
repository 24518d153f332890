#include "update/read_and_verify.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include "scratch_dir.hpp"
#include "test_signer.hpp"

using test_support::TestKey;

namespace {

const std::string kInstaller = "\x7f" "ELF the installer bytes";

std::expected<std::vector<std::uint8_t>, std::string> check(const test_support::ScratchDir& dir,
                                                           const std::string& bytes, const update::HeldManifest& record,
                                                           const std::string& key_text) {
  test_support::write_file(dir / "held-setup.exe", bytes);
  int fd = ::open((dir / "held-setup.exe").c_str(), O_RDONLY);
  auto result = update::read_and_verify(fd, record, key_text);
  ::close(fd);
  return result;
}

update::HeldManifest record_for(const std::string& version, const std::string& signature, std::size_t size = kInstaller.size()) {
  return update::HeldManifest{version, signature, size, 1, std::nullopt, std::nullopt};
}

TEST(ReadAndVerify, AcceptsTheSignedVersionWhereverItStands) {
  test_support::ScratchDir dir;
  auto key = TestKey::generate();
  struct Case {
    const char* name;
    std::string signature;
    std::string key_text;
    std::string record_version;
  };
  const Case cases[] = {
      {"version last", key.sign(kInstaller, "timestamp:1700000000\tfile:setup\tversion:1.4.0"), key.public_key_text(), "1.4.0"},
      {"version first", key.sign(kInstaller, "version:1.4.0\ttimestamp:1\tfile:setup"), key.public_key_text(), "1.4.0"},
      {"record with a leading v", key.sign(kInstaller, "file:setup\tversion:1.4.0\ttimestamp:1"), key.public_key_text(),
       "v1.4.0"},
      {"texts that are not versions", key.sign(kInstaller, "version:nightly"), key.public_key_text(), "nightly"},
      {"minisign with the fixture key",
       test_support::base64(test_support::minisign_cli_sign(test_support::fixture_secret_key(), kInstaller,
                                                            "timestamp:1\tfile:setup\tversion:1.4.0", false, dir.path())),
       test_support::fixture_public_key_text(), "1.4.0"},
  };
  for (const auto& c : cases) {
    auto bytes = check(dir, kInstaller, record_for(c.record_version, c.signature), c.key_text);
    ASSERT_TRUE(bytes) << c.name << ": " << bytes.error();
    EXPECT_EQ(std::string(bytes->begin(), bytes->end()), kInstaller) << c.name;
  }
}

TEST(ReadAndVerify, Refusals) {
  test_support::ScratchDir dir;
  auto key = TestKey::generate();
  struct Case {
    const char* name;
    std::string bytes;
    update::HeldManifest record;
    std::string expected;
  };
  const Case cases[] = {
      {"one byte longer, before any signature work", kInstaller + "!", record_for("1.4.0", "not even base64"),
       "the installer is 25 bytes, not the 24 that were downloaded"},
      {"build metadata differs", kInstaller, record_for("1.4.0", key.sign(kInstaller, "version:1.4.0+b7")),
       "the signature is for version 1.4.0+b7, not 1.4.0"},
      {"older version signed", kInstaller, record_for("1.4.0", key.sign(kInstaller, "t:1\tversion:1.3.9")),
       "the signature is for version 1.3.9, not 1.4.0"},
      {"texts differ", kInstaller, record_for("nightly", key.sign(kInstaller, "version:nightly2")),
       "the signature is for version nightly2, not nightly"},
      {"no version piece", kInstaller, record_for("1.4.0", key.sign(kInstaller, "timestamp:1\tfile:x\tVersion:1.4.0")),
       "the signature names no version"},
      {"another key", kInstaller, record_for("1.4.0", TestKey::generate().sign(kInstaller, "version:1.4.0")),
       "the signature does not match the installer: *"},
  };
  for (const auto& c : cases) {
    auto bytes = check(dir, c.bytes, c.record, key.public_key_text());
    ASSERT_FALSE(bytes) << c.name;
    if (c.expected.ends_with('*')) {
      EXPECT_TRUE(bytes.error().starts_with(c.expected.substr(0, c.expected.size() - 1))) << c.name << ": " << bytes.error();
    } else {
      EXPECT_EQ(bytes.error(), c.expected) << c.name;
    }
  }

  auto unreadable = update::read_and_verify(-1, record_for("1.4.0", ""), key.public_key_text());
  EXPECT_EQ(unreadable.error(), "the installer could not be read: Bad file descriptor (os error 9)");
}

}  // namespace
