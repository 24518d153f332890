// The keyring client against a stand-in Secret Service (secret_service_standin.py) for what the
// real daemon cannot be made to do: no default collection, dismissed prompts, odd secrets, bad
// padding, a service without encrypted sessions.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "../db/db_test_support.hpp"
#include "common/hex.hpp"
#include "keystore/database_key.hpp"
#include "os/linux/keyring.hpp"

namespace {

using db_test::read_file;
using db_test::ScratchDir;
using Bytes = std::vector<std::uint8_t>;

const std::string kApp = "com.vessmark.pellucor.desktop";
const std::string kScript = std::string(PELLUCOR_SOURCE_DIR) + "/tests/keystore/secret_service_standin.py";
const std::string kNoEncryptedSession = "DBus error: the Secret Service offers no dh-ietf1024-sha256-aes128-cbc-pkcs7 session";

// Runs the stand-in for the life of the object; its call log goes to a file.
class StandIn {
 public:
  StandIn(const std::string& mode, const std::string& arg = "")
      : log_(std::filesystem::temp_directory_path() / ("pellucor-standin-" + std::to_string(getpid()) + ".log")) {
    int to_child[2], from_child[2];
    EXPECT_EQ(pipe(to_child), 0);
    EXPECT_EQ(pipe(from_child), 0);
    pid_ = fork();
    if (pid_ == 0) {
      dup2(to_child[0], 0);
      dup2(from_child[1], 1);
      const int log = open(log_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      dup2(log, 2);
      close(to_child[1]);
      close(from_child[0]);
      execl("/usr/bin/python3", "python3", kScript.c_str(), mode.c_str(), arg.c_str(), nullptr);
      _exit(127);
    }
    close(to_child[0]);
    close(from_child[1]);
    input_ = to_child[1];
    output_ = from_child[0];
    pollfd ready{output_, POLLIN, 0};
    char line[16] = {};
    EXPECT_EQ(poll(&ready, 1, 20000), 1) << "stand-in did not start";
    EXPECT_GT(read(output_, line, sizeof line - 1), 0);
    EXPECT_EQ(std::string(line).substr(0, 5), "ready") << read_file(log_);
  }
  ~StandIn() {
    close(input_);
    int status = 0;
    if (waitpid(pid_, &status, 0) != pid_) kill(pid_, SIGKILL);
    close(output_);
    std::filesystem::remove(log_);
  }
  std::string log() const { return read_file(log_); }

 private:
  std::filesystem::path log_;
  pid_t pid_ = -1;
  int input_ = -1, output_ = -1;
};

struct GetCase {
  std::string mode, arg;
  std::expected<std::optional<Bytes>, std::string> expected;
};

TEST(KeyringStandIn, GetAnswers) {
  const std::string upper = "00112233445566778899AABBCCDDEEFF00112233445566778899AABBCCDDEEFF";
  const std::vector<GetCase> cases = {
      {"no-default", "", std::unexpected(std::string("Secret Service: no result found"))},
      {"dismiss-unlock", "", std::unexpected(std::string("Secret Service: unlock prompt was dismissed"))},
      {"secret", std::string(64, 'z'), std::unexpected(std::string(keystore::kNotAKey))},
      {"secret", "abc", std::unexpected(std::string(keystore::kNotAKey))},
      {"bad-padding", "", std::unexpected(std::string("Crypto error: Unpad Error"))},
      {"plain-only", "", std::unexpected(kNoEncryptedSession)},
      {"secret", upper, common::hex_decode(upper)},
      {"secret", "00112233445566778899aabbccddeeff", common::hex_decode("00112233445566778899aabbccddeeff")},
      {"unlock-prompt", "", Bytes(32, 0x33)},
      {"two-items", "", Bytes(32, 0x11)},
      {"normal", "", std::optional<Bytes>{}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode + " " + c.arg);
    StandIn service(c.mode, c.arg);
    keystore::Keyring keyring;
    auto got = keyring.get(kApp);
    ASSERT_EQ(got.has_value(), c.expected.has_value()) << (got ? "" : got.error()) << "\n" << service.log();
    if (got) {
      EXPECT_EQ(*got, *c.expected) << service.log();
    } else {
      EXPECT_EQ(got.error(), c.expected.error()) << service.log();
    }
    if (c.mode != "plain-only") {
      EXPECT_EQ(service.log().find("OpenSession plain"), std::string::npos);
    } else {
      EXPECT_EQ(service.log().find("GetSecret"), std::string::npos);
    }
    if (c.mode == "normal") {
      EXPECT_NE(service.log().find("SearchItems [('application', '" + kApp + "'), ('purpose', 'database-key')]"),
                std::string::npos)
          << service.log();
    }
  }
}

TEST(KeyringStandIn, SetStoresTheItemOrFails) {
  std::array<std::uint8_t, 32> key{};
  key.fill(0x42);
  {
    StandIn service("normal");
    keystore::Keyring keyring;
    ASSERT_TRUE(keyring.set(kApp, key).has_value());
    EXPECT_NE(service.log().find("CreateItem 'Pellucor database key' [('application', '" + kApp +
                                 "'), ('purpose', 'database-key')] text/plain True"),
              std::string::npos)
        << service.log();
    EXPECT_EQ(keyring.get(kApp).value(), Bytes(32, 0x42));
  }
  {
    StandIn service("create-prompt");
    keystore::Keyring keyring;
    ASSERT_TRUE(keyring.set(kApp, key).has_value()) << service.log();
    EXPECT_EQ(keyring.get(kApp).value(), Bytes(32, 0x42));
  }
  {
    StandIn service("dismiss-create");
    EXPECT_EQ(keystore::Keyring().set(kApp, key).error(), "Secret Service: unlock prompt was dismissed");
  }
  {
    StandIn service("plain-only");
    EXPECT_EQ(keystore::Keyring().set(kApp, key).error(), kNoEncryptedSession);
    EXPECT_EQ(service.log().find("CreateItem"), std::string::npos);
  }
}

struct StartCase {
  std::string mode, arg;
  bool marker;
  std::string error;   // the step fails with this
  std::string reason;  // else: the fallback reason
};

TEST(KeyringStandIn, KeyStepTexts) {
  const std::vector<StartCase> cases = {
      {"secret", "00112233445566778899aabbccddeeff", true, "the stored database key is 16 bytes, expected 32", ""},
      {"dismiss-create", "", false, "", "Secret Service: unlock prompt was dismissed"},
      {"readback-other", "", false, "", "it took the key and did not give the same one back"},
      {"no-default", "", false, "", "Secret Service: no result found"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    StandIn service(c.mode, c.arg);
    ScratchDir dir;
    if (c.marker) db_test::write_file(dir / "key.keyring", "marker");
    keystore::Keyring keyring;
    testing::internal::CaptureStderr();
    auto result = keystore::database_key(dir.path(), kApp, keyring);
    const std::string err = testing::internal::GetCapturedStderr();
    if (!c.error.empty()) {
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(result.error(), c.error);
      continue;
    }
    ASSERT_TRUE(result.has_value()) << result.error();
    EXPECT_EQ(result->store, "file");
    EXPECT_EQ(read_file(dir / "key.plain").size(), 32u);
    EXPECT_EQ(err, "keystore: the database key is kept in " + (dir / "key.plain").string() +
                       " because the system keyring could not keep it: " + c.reason + "\n");
  }
}

}  // namespace
