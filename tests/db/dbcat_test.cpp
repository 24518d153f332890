// The dbcat tool on a database written by SQLite3 Multiple Ciphers.

#include <gtest/gtest.h>

#include <cstdio>

#include "command.hpp"
#include "db_test_support.hpp"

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

}  // namespace
