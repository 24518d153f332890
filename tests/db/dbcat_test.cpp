// The dbcat tool on a database written by SQLite3 Multiple Ciphers.

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>

#include "command.hpp"
#include "db_test_support.hpp"
#include "tool_answers.hpp"

namespace {

using namespace db_test;

test_support::CommandResult run(const std::string& command) { return test_support::run_command(command, false); }

const std::string kDbcat = std::string(PELLUCOR_BINARY_DIR) + "/tools/dbcat/dbcat";

TEST(Dbcat, PrintsRowsAsJsonLines) {
  ScratchDir dir;
  const auto path = copy_fixture(dir.path(), "other-key.db");
  auto out = run(kDbcat + " " + path.string() + " " + kKFF + " 'SELECT id, body FROM notes WHERE id >= ?1 ORDER BY id' '[1]'");
  EXPECT_EQ(out.status, 0);
  EXPECT_EQ(out.text, "{\"body\":\"written with the all-0xff key\",\"id\":1}\n{\"body\":\"second note\",\"id\":2}\n");

  out = run("echo " + kKFF + " | " + kDbcat + " " + path.string() + " - 'SELECT count(*) AS n FROM notes'");
  EXPECT_EQ(out.text, "{\"n\":2}\n");

  out = run(kDbcat + " " + path.string() + " " + kK00 + " 'SELECT 1' 2>&1");
  EXPECT_NE(out.status, 0);
  EXPECT_NE(out.text.find("wrong key, or the file is not a SQLite3-Multiple-Ciphers database"), std::string::npos);
}

// Opening would make a database at a mistyped path; the tool refuses one that is not there.
TEST(Dbcat, RefusesBadInput) {
  ScratchDir dir;
  const auto path = copy_fixture(dir.path(), "other-key.db").string();
  const auto missing = (dir.path() / "missing.db").string();
  const auto folder = (dir.path() / "folder").string();
  std::filesystem::create_directory(folder);
  const auto bad_key = (dir.path() / "bad.key").string();
  test_support::write_file(bad_key, "zz\n");
  const test_support::Refusal cases[] = {
      {missing + " " + kKFF + " 'SELECT 1'", "dbcat: no database at " + missing},
      {folder + " " + kKFF + " 'SELECT 1'", "dbcat: " + folder + " is a folder, not a database"},
      {path + " " + kKFF, "dbcat: SQL is missing"},
      {"", "dbcat: PATH is missing"},
      {path + " " + kKFF + " 'SELECT 1' '[]' more", "dbcat: unexpected argument more"},
      {path + " " + kKFF + " 'SELECT 1' --bogus", "dbcat: unknown option --bogus"},
      {path + " " + kKFF + " 'SELECT 1' '{}'", "dbcat: PARAMS must be a JSON array"},
      {path + " - 'SELECT 1' < /dev/null", "dbcat: no key on standard input"},
      {path + " zz 'SELECT 1'", "dbcat: HEXKEY must be 64 hexadecimal digits"},
      {path + " 00 'SELECT 1'", "dbcat: HEXKEY must be 64 hexadecimal digits"},
      {path + " " + kKFF + "0 'SELECT 1'", "dbcat: HEXKEY must be 64 hexadecimal digits"},
      {path + " - 'SELECT 1' < " + bad_key, "dbcat: the key on standard input must be 64 hexadecimal digits"},
  };
  for (const auto& c : cases) test_support::expect_refusal(kDbcat, c, dir.path());
  EXPECT_FALSE(std::filesystem::exists(missing));
}

// A database the tool may not read is refused with the system's reason, as the WAV tools name
// theirs, not left to the engine's "unable to open database file".
TEST(Dbcat, ADatabaseItMayNotReadIsRefusedWithTheReason) {
  ScratchDir dir;
  const auto path = copy_fixture(dir.path(), "other-key.db").string();
  std::filesystem::permissions(path, std::filesystem::perms::none);
  // Root reads any file: there the tool runs without that power.
  const std::string tool = (::geteuid() == 0 ? "setpriv --bounding-set=-dac_override,-dac_read_search " : "") + kDbcat;
  test_support::expect_refusal(
      tool, {path + " " + kKFF + " 'SELECT 1'", "dbcat: " + path + ": Permission denied (os error 13)"}, dir.path());
}

TEST(Dbcat, HelpOnStandardOutput) { test_support::expect_help(kDbcat); }

}  // namespace
