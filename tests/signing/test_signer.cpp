/*
 * Builds minisign key and signature texts straight from libsodium primitives, and can also have
 * the minisign program sign, so that tests can compare the two. A key is generated once and then
 * only read; its signatures come out as the plain file text or as that text in Base64 once more.
 * The functions around the program pass data through files in a scratch folder and judge it by its
 * exit status alone.
 */
#include "test_signer.hpp"

#include <sodium.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "common/base64.hpp"

namespace test_support {
namespace {

std::string bytes_text(std::span<const std::uint8_t> bytes) { return std::string(bytes.begin(), bytes.end()); }

std::string read_all(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream all;
  all << in.rdbuf();
  return all.str();
}

}  // namespace

std::string base64(std::string_view text) { return common::base64_encode(text); }

TestKey TestKey::generate() {
  // A negative result is the only failure; sodium_init returns 1 when the library is already set
  // up, so repeated calls are fine.
  if (::sodium_init() < 0) throw std::runtime_error("sodium_init failed");
  TestKey key;
  ::crypto_sign_keypair(key.public_key_.data(), key.secret_key_.data());
  ::randombytes_buf(key.key_id_.data(), key.key_id_.size());
  return key;
}

// The key pair stays as it is, so signatures made with the copy name one key while another made
// them.
TestKey TestKey::with_key_id(std::array<std::uint8_t, 8> id) const {
  TestKey copy = *this;
  copy.key_id_ = id;
  return copy;
}

std::string TestKey::public_key_file() const {
  // 2 + 8 + 32 = 42 bytes, which give 56 Base64 characters without padding.
  std::string raw = "Ed" + bytes_text(key_id_) + bytes_text(public_key_);
  return "untrusted comment: minisign public key made by a test\n" + base64(raw) + "\n";
}

std::string TestKey::public_key_text() const { return base64(public_key_file()); }

std::string TestKey::signature_file(std::string_view bytes, std::string_view trusted_comment, bool prehashed) const {
  std::vector<std::uint8_t> message(bytes.begin(), bytes.end());
  // The pre-hashed form signs the 64-byte BLAKE2b digest of the content, the legacy form the
  // content itself.
  if (prehashed) {
    std::vector<std::uint8_t> digest(crypto_generichash_BYTES_MAX);
    ::crypto_generichash(digest.data(), digest.size(), message.data(), message.size(), nullptr, 0);
    message = digest;
  }
  std::array<std::uint8_t, 64> signature{};
  ::crypto_sign_detached(signature.data(), nullptr, message.data(), message.size(), secret_key_.data());
  // The second signature covers the first one's 64 bytes and the comment, without the "trusted
  // comment: " label or the line end. This binds the comment to this signature, so neither can be
  // exchanged alone.
  std::string global_message = bytes_text(signature) + std::string(trusted_comment);
  std::array<std::uint8_t, 64> global{};
  ::crypto_sign_detached(global.data(), nullptr, reinterpret_cast<const std::uint8_t*>(global_message.data()),
                         global_message.size(), secret_key_.data());
  // The two letters tell a verifier which form to check: "ED" for pre-hashed, "Ed" for legacy. A
  // public key begins with "Ed" in both cases.
  std::string line = std::string(prehashed ? "ED" : "Ed") + bytes_text(key_id_) + bytes_text(signature);
  return "untrusted comment: signature from a test key\n" + base64(line) + "\ntrusted comment: " +
         std::string(trusted_comment) + "\n" + base64(bytes_text(global)) + "\n";
}

std::string TestKey::sign(std::string_view bytes, std::string_view trusted_comment, bool prehashed) const {
  return base64(signature_file(bytes, trusted_comment, prehashed));
}

std::string minisign_cli_sign(const std::filesystem::path& secret_key, std::string_view bytes,
                              std::string_view trusted_comment, bool legacy, const std::filesystem::path& scratch) {
  auto file = scratch / "signed.bin";
  auto sig = scratch / "signed.bin.minisig";
  {
    // The block closes the stream, and so writes out its buffer, before minisign opens the file.
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << bytes;
  }
  std::vector<std::string> args = {"minisign", "-S", "-s", secret_key.string(), "-m", file.string(),
                                   "-x", sig.string(), "-t", std::string(trusted_comment)};
  if (legacy) args.push_back("-l");
  if (run_program(args) != 0) throw std::runtime_error("minisign could not sign");
  return read_all(sig);
}

// Takes the arguments by value because execvp wants pointers to mutable characters, and these
// point into the strings.
int run_program(std::vector<std::string> args) {
  pid_t pid = ::fork();
  if (pid == 0) {
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    // With standard input on /dev/null a program that asks for something meets the end of input
    // instead of waiting. A child that cannot run the program leaves with 127 through _exit, which
    // skips the exit handlers and buffered output copied from the parent.
    if (!std::freopen("/dev/null", "r", stdin) || !std::freopen("/dev/null", "w", stdout) ||
        !std::freopen("/dev/null", "w", stderr)) {
      ::_exit(127);
    }
    ::execvp(argv[0], argv.data());
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  // A program ended by a signal has no exit status; 128 makes it count as a failure.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
}

std::filesystem::path fixture_secret_key() {
  return std::filesystem::path(PELLUCOR_SOURCE_DIR) / "tests/fixtures/keys/test-updater.key";
}

std::string fixture_public_key_text() {
  return base64(read_all(std::filesystem::path(PELLUCOR_SOURCE_DIR) / "tests/fixtures/keys/test-updater.pub"));
}

}  // namespace test_support
