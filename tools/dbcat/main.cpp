// dbcat PATH HEXKEY SQL [PARAMS]: opens an encrypted database through the host's own code and
// prints the rows of one statement as JSON lines. HEXKEY "-" reads the key from standard input
// (keeps it out of the process list). PARAMS is a JSON array, as a page passes to db_query.

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <filesystem>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "common/command_line.hpp"
#include "common/tool.hpp"
#include "db/connection.hpp"
#include "db/statement.hpp"
#include "os_error/os_error.hpp"

namespace {

constexpr tools::Tool kTool{"dbcat",
                            "usage: dbcat PATH HEXKEY|- SQL [PARAMS-JSON-ARRAY]\n"
                            "  PATH    an existing encrypted database\n"
                            "  HEXKEY  its key as 64 hexadecimal digits, or \"-\" to read it from standard input\n"
                            "  SQL     one statement; its rows are printed as JSON lines\n"
                            "  PARAMS  a JSON array of the statement's parameters\n"};

constexpr const char* kPlaces[] = {"PATH", "HEXKEY", "SQL", "PARAMS"};

// The arguments in the order of kPlaces, PARAMS perhaps left out.
std::expected<std::vector<std::string>, std::string> parse_args(int argc, char** argv) {
  std::vector<std::string> given;
  const auto place = [&](std::string_view arg) {
    // "-" alone is the key on standard input; anything else that starts so is an option, and
    // dbcat has none but --help.
    if (given.size() == std::size(kPlaces) || (arg.size() > 1 && arg.starts_with('-'))) return false;
    given.emplace_back(arg);
    return true;
  };
  if (auto read = tools::read_args(argc, argv, {}, place); !read) return std::unexpected(read.error());
  if (given.size() < 3) return std::unexpected(tools::missing(kPlaces[given.size()]));
  return given;
}

// The 32 bytes of a database key, as the keyring keeps them.
bool is_key(std::string_view text) {
  return text.size() == 64 && std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isxdigit(c); });
}

int query(const std::vector<std::string>& given) {
  const std::filesystem::path path = given[0];

  // Opening makes a missing database; here that would only hide a mistyped path.
  std::error_code error;
  const auto status = std::filesystem::status(path, error);
  if (status.type() == std::filesystem::file_type::not_found) return kTool.refuse(fmt::format("no database at {}", db::shown(path)));
  if (status.type() == std::filesystem::file_type::directory)
    return kTool.refuse(fmt::format("{} is a folder, not a database", db::shown(path)));
  if (error) return kTool.refuse(db::shown(path), os_error::text(error));
  // The engine would say only "unable to open database file" of one it may not read.
  if (const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK); fd >= 0) {
    ::close(fd);
  } else {
    return kTool.refuse(db::shown(path), os_error::text(errno));
  }

  std::string key = given[1];
  const bool from_input = key == "-";
  if (from_input && !std::getline(std::cin, key)) return kTool.refuse("no key on standard input");
  // A key of another form could only fail as a wrong key, after the database was opened.
  if (!is_key(key)) {
    return kTool.refuse(
        fmt::format("{} must be 64 hexadecimal digits", from_input ? "the key on standard input" : "HEXKEY"));
  }
  nlohmann::json params = nlohmann::json::array();
  if (given.size() == 4) {
    params = nlohmann::json::parse(given[3], nullptr, false);
    if (!params.is_array()) return kTool.refuse("PARAMS must be a JSON array");
  }
  auto db = db::open_encrypted(path, key);
  if (!db) return kTool.fail(db.error());
  auto rows = db::query_statement(db->get(), given[2], params);
  if (!rows) return kTool.fail(rows.error());
  for (const auto& row : *rows) std::cout << row.dump() << '\n';
  return 0;
}

}  // namespace

int main(int argc, char** argv) { return kTool.run(argc, argv, parse_args, query); }
