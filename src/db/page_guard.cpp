#include "db/page_guard.hpp"

#include "db/page_collations.hpp"
#include "db/page_functions.hpp"
#include "db/page_like.hpp"
#include "db/page_printf.hpp"

namespace db {
namespace {

bool statement_running(sqlite3* db) {
  for (sqlite3_stmt* stmt = sqlite3_next_stmt(db, nullptr); stmt != nullptr; stmt = sqlite3_next_stmt(db, stmt)) {
    if (sqlite3_stmt_busy(stmt)) return true;
  }
  return false;
}

bool named(const char* name, const char* refused) { return name != nullptr && sqlite3_stricmp(name, refused) == 0; }

// fts3_tokenizer reads and writes raw pointers into the engine: its answer gives away where
// libsqlite3 lies, and a pointer it takes is called by the next fts3 table that names the
// tokenizer. The setting below stops only its literal form; a bound blob still passes there, so
// the function is refused by name. load_extension is off on these connections; refusing it by
// name too keeps it off whatever the engine's defaults become.
bool refused_function(const char* name) { return named(name, "fts3_tokenizer") || named(name, "load_extension"); }

// Reading the page size is fine; a new one would take effect at the next VACUUM, which
// rewrites every page in a size the encrypting VFS, keeping the size it first read, fails on.
bool refused_pragma(const char* name, const char* value) {
  return named(name, "hexkey") || (named(name, "page_size") && value != nullptr);
}

// Keeps page SQL inside its own encrypted file: an attached file or a VACUUM INTO copy would be
// written in plain text wherever the page names it. A page statement is compiled while nothing
// runs on the connection, so any ATTACH or DETACH then is the page's own and is refused. A
// running VACUUM compiles an ATTACH of its working copy: a temporary file (empty name) for a
// VACUUM in place, the named target for VACUUM INTO, which is refused. The key is the host's:
// a page that set its own would leave pages under two keys, a file no key opens.
//
// PRAGMA case_sensitive_like = X would put the engine's own like() back in place of the guarded
// one, so the engine never sees it: the guarded one switches instead, registered anew as the
// engine registers its own then.
int authorize(void* user, int action, const char* first, const char* second, const char*, const char*) {
  auto& functions = *static_cast<PageFunctions*>(user);
  switch (action) {
    case SQLITE_DETACH: return SQLITE_DENY;
    case SQLITE_ATTACH: {
      const bool vacuum_copy = statement_running(functions.db) && first != nullptr && *first == '\0';
      return vacuum_copy ? SQLITE_OK : SQLITE_DENY;
    }
    case SQLITE_FUNCTION: return refused_function(second) ? SQLITE_DENY : SQLITE_OK;
    case SQLITE_PRAGMA:
      if (named(first, "case_sensitive_like") && second != nullptr) {
        set_case_sensitive_like(functions, case_sensitive_like(second));
        return SQLITE_IGNORE;
      }
      return refused_pragma(first, second) ? SQLITE_DENY : SQLITE_OK;
    default: return SQLITE_OK;
  }
}

}  // namespace

void guard_page_connection(sqlite3* db) {
  int was = 0;
  sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_FTS3_TOKENIZER, 0, &was);
  sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, 0, &was);
  sqlite3_db_config(db, SQLITE_DBCONFIG_DEFENSIVE, 1, &was);
  // The schema stays trusted: the page wrote it, through this same guard, and with it run the
  // full-text tables that the page keeps in step from triggers (an untrusted schema refuses
  // every virtual table used in a trigger or view). No function this guard refuses may run
  // from a schema either way: fts3_tokenizer and load_extension are direct-only.
  sqlite3_db_config(db, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 1, &was);
  // The temporary database lives in memory, within a budget: a table dropped or emptied there
  // gives its pages back at once, and needs no journal of zeroed pages to do it.
  sqlite3_exec(db, "PRAGMA temp.auto_vacuum = FULL; PRAGMA temp.secure_delete = OFF", nullptr, nullptr, nullptr);
  sqlite3_set_authorizer(db, authorize, &guard_functions(db));
  sqlite3_limit(db, SQLITE_LIMIT_LENGTH, kLargestValue);
  sqlite3_limit(db, SQLITE_LIMIT_SQL_LENGTH, kLargestSql);
  sqlite3_limit(db, SQLITE_LIMIT_COLUMN, kMostColumns);
  guard_printf(db);
  guard_collations(db);
}

}  // namespace db
