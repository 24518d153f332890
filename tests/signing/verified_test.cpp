/*
 * Checks signature verification against two independent signers, the in-process test signer and
 * the minisign program, and pins the exact text of each refusal. The accepting tests cross over:
 * verified() must take what both signers make, and minisign must take what the test signer makes,
 * so an error shared by test signer and verifier would show. The refusal cases start from one good
 * signature and key and spoil one thing at a time, which also fixes the order in which the checks
 * run.
 */
#include "signing/verified.hpp"

#include <gtest/gtest.h>

#include "scratch_dir.hpp"
#include "test_signer.hpp"

using test_support::base64;
using test_support::TestKey;

namespace {

// The space after \x04 also ends the hex escape, which would otherwise take in a following letter
// such as "a".
const std::string kBytes = "PK\x03\x04 an archive, more or less";

TEST(Verified, AcceptsBothFormsFromTheTestSignerAndFromMinisign) {
  test_support::ScratchDir dir;
  auto key = TestKey::generate();
  auto fixture_key = test_support::fixture_public_key_text();
  struct Case {
    const char* name;
    std::string signature;
    std::string key_text;
    signing::SignatureAlgorithm algorithm;
    std::string comment;
  };
  const std::string comment = "timestamp:1700000000\tfile:bundle.zip\tversion:1.4.0";
  // Signs with the fixture's secret key, so these cases need the fixture's public key and not the
  // generated one. Both calls write the same scratch files, which does no harm because the
  // signature text is read back before the next call.
  auto cli = [&](bool legacy) {
    return base64(test_support::minisign_cli_sign(test_support::fixture_secret_key(), kBytes, comment, legacy, dir.path()));
  };
  // The last case puts U+3000, the ideographic space (bytes e3 80 80), before the key, so trimming
  // has to go beyond ASCII white space.
  const Case cases[] = {
      {"pre-hashed, in process", key.sign(kBytes, comment, true), key.public_key_text(),
       signing::SignatureAlgorithm::Prehashed, comment},
      {"legacy, in process", key.sign(kBytes, comment, false), key.public_key_text(),
       signing::SignatureAlgorithm::Legacy, comment},
      {"pre-hashed, minisign", cli(false), fixture_key, signing::SignatureAlgorithm::Prehashed, comment},
      {"legacy, minisign", cli(true), fixture_key, signing::SignatureAlgorithm::Legacy, comment},
      {"key and signature with white space around",
       "\n " + key.sign(kBytes, comment) + "\r\n", "\xe3\x80\x80 \n" + key.public_key_text() + "\n\t",
       signing::SignatureAlgorithm::Prehashed, comment},
  };
  for (const auto& c : cases) {
    auto result = signing::verified(kBytes, c.signature, c.key_text, "bundle");
    // The checks below read the result's value, so a refusal must end the test here with its
    // reason.
    ASSERT_TRUE(result) << c.name << ": " << result.error();
    EXPECT_EQ(result->algorithm, c.algorithm) << c.name;
    EXPECT_EQ(result->trusted_comment, c.comment) << c.name;
  }
}

TEST(Verified, MinisignAcceptsTheTestSignersOutput) {
  test_support::ScratchDir dir;
  auto key = TestKey::generate();
  test_support::write_file(dir / "data", kBytes);
  test_support::write_file(dir / "key.pub", key.public_key_file());
  for (bool prehashed : {true, false}) {
    // The file forms are used here, not the Base64 around them, as minisign reads plain files. It
    // is not told which form to expect; it learns that from the letters in the signature.
    test_support::write_file(dir / "data.minisig", key.signature_file(kBytes, "timestamp:1", prehashed));
    EXPECT_EQ(test_support::run_program({"minisign", "-V", "-p", (dir / "key.pub").string(), "-m",
                                         (dir / "data").string(), "-x", (dir / "data.minisig").string()}),
              0)
        << prehashed;
  }
}

TEST(Verified, RefusalsNameTheStepThatFailed) {
  auto key = TestKey::generate();
  // Both keys have random ids, so a signature by the other one differs in id as well as in key.
  auto other = TestKey::generate();
  auto good = key.sign(kBytes);
  // The key file's text is 111 bytes long, a multiple of three, and would encode without padding.
  // One more line end makes it 112, which leaves one byte over and gives the "==" that the padding
  // case needs; the assertion guards this should the comment text change.
  std::string padded_key = base64(key.public_key_file() + "\n");
  ASSERT_TRUE(padded_key.ends_with("=="));
  std::string flipped = kBytes;
  // Byte 7 is the space after "an"; flipping its lowest bit turns 0x20 into 0x21, an exclamation
  // mark, and leaves the length alone.
  flipped[7] ^= 0x01;
  std::string forged_comment = key.signature_file(kBytes, "timestamp:1\tfile:test");
  // Only the comment's text changes, so the signature over the bytes still holds and just the
  // second signature can catch it.
  forged_comment.replace(forged_comment.find("file:test"), 9, "file:evil");
  std::string four_lines_short = key.signature_file(kBytes, "c");
  // Cuts behind the second line and keeps its line end, which leaves the untrusted comment and the
  // signature line.
  four_lines_short.resize(four_lines_short.find("\ntrusted comment") + 1);

  struct Case {
    const char* name;
    std::string bytes;
    std::string signature;
    std::string key_text;
    std::string expected;
  };
  // The rows follow the order of the checks: a key is present, the key can be read, the signature
  // can be read, the key ids agree, the bytes are signed, the comment is signed. With "!" for both
  // texts the key is named, so it is read first. The symbol in a Base64 error is the character's
  // code: the space in "not base64!" is 32 at offset 3. A foreign key under the right id passes
  // the id check and fails at the bytes, with the same text as a changed byte.
  const Case cases[] = {
      {"build without a key", kBytes, good, "", "this build has no update key"},
      {"build whose key is only white space", kBytes, good, " \n", "this build has no update key"},
      {"key padding cut short", kBytes, good, padded_key.substr(0, padded_key.size() - 1),
       "the updater's public key could not be read: invalid base64: Invalid padding"},
      {"key that is not a key file", kBytes, good, base64("hello\n"),
       "the updater's public key could not be read: it does not begin with an untrusted comment line"},
      {"key before signature", kBytes, "!", "!",
       "the updater's public key could not be read: invalid base64: Invalid symbol 33, offset 0."},
      {"signature that is not Base64", kBytes, "not base64!", key.public_key_text(),
       "the signature could not be read: invalid base64: Invalid symbol 32, offset 3."},
      {"signature text that is not a signature", kBytes, base64("just some text\n"), key.public_key_text(),
       "the signature could not be read: it does not begin with an untrusted comment line"},
      {"truncated signature", kBytes, base64(four_lines_short), key.public_key_text(),
       "the signature could not be read: it has 2 lines, not 4"},
      {"another key", kBytes, other.sign(kBytes), key.public_key_text(),
       "the signature does not match the bundle: it was made with key " + signing::key_id_text(other.key_id()) +
           ", not with key " + signing::key_id_text(key.key_id())},
      {"one changed byte", flipped, good, key.public_key_text(),
       "the signature does not match the bundle: the signature is not valid for these bytes"},
      {"another key under the right key id", kBytes, other.with_key_id(key.key_id()).sign(kBytes),
       key.public_key_text(), "the signature does not match the bundle: the signature is not valid for these bytes"},
      {"changed trusted comment", kBytes, base64(forged_comment), key.public_key_text(),
       "the signature does not match the bundle: the trusted comment's signature is not valid"},
  };
  for (const auto& c : cases) {
    auto result = signing::verified(c.bytes, c.signature, c.key_text, "bundle");
    ASSERT_FALSE(result) << c.name;
    // The whole text is compared, key ids included, so any change of wording in the verifier has
    // to be made here too.
    EXPECT_EQ(result.error(), c.expected) << c.name;
  }
}

}  // namespace
