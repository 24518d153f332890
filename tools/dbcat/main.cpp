// dbcat PATH HEXKEY SQL [PARAMS]: opens an encrypted database through the host's own code and
// prints the rows of one statement as JSON lines. HEXKEY "-" reads the key from standard input
// (keeps it out of the process list). PARAMS is a JSON array, as a page passes to db_query.

#include <cstdio>
#include <iostream>
#include <string>

#include <fmt/format.h>

#include "db/connection.hpp"
#include "db/statement.hpp"

int main(int argc, char** argv) {
  if (argc < 4 || argc > 5) {
    std::fputs("usage: dbcat PATH HEXKEY|- SQL [PARAMS-JSON-ARRAY]\n", stderr);
    return 2;
  }
  std::string key = argv[2];
  if (key == "-" && !std::getline(std::cin, key)) {
    std::fputs("dbcat: no key on standard input\n", stderr);
    return 2;
  }
  nlohmann::json params = nlohmann::json::array();
  if (argc == 5) {
    params = nlohmann::json::parse(argv[4], nullptr, false);
    if (!params.is_array()) {
      std::fputs("dbcat: PARAMS must be a JSON array\n", stderr);
      return 2;
    }
  }
  auto db = db::open_encrypted(argv[1], key);
  if (!db) {
    std::fputs(fmt::format("dbcat: {}\n", db.error()).c_str(), stderr);
    return 1;
  }
  auto rows = db::query_statement(db->get(), argv[3], params);
  if (!rows) {
    std::fputs(fmt::format("dbcat: {}\n", rows.error()).c_str(), stderr);
    return 1;
  }
  for (const auto& row : *rows) std::cout << row.dump() << '\n';
  return 0;
}
