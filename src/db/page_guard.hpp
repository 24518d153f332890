#pragma once
// What page SQL may not do on a page database's connection. The page is outside input: its SQL
// stays inside its own encrypted file and never reaches native code, the key or the schema's
// guts.

#include <cstddef>

#include <sqlite3.h>

#include "db/statement.hpp"

namespace db {

// The engine's own limits on a page connection, each far above what a page needs. One value
// (text, blob, or a whole row) is no longer than one query's rows may hold, so no single
// function call can build more, or run for long.
inline constexpr int kLargestValue = static_cast<int>(kLargestRows);
// SQL text: the page passes its data as parameters.
inline constexpr int kLargestSql = 1 << 20;
// Columns of a table, index, result or ORDER BY: half the engine's own default, so a schema a
// page wrote before this limit still loads.
inline constexpr int kMostColumns = 1000;

// Sets the connection up for page SQL. Refused at prepare ("not authorized"): ATTACH, DETACH,
// fts3_tokenizer in any form, load_extension and PRAGMA hexkey; refused while it runs: VACUUM
// INTO. Refused at prepare too: a change of the page size (`PRAGMA page_size = N`), which the
// next VACUUM would apply and the encrypting VFS, keeping the page size a file had when it was
// opened, cannot follow. Defensive mode keeps the schema and shadow tables
// from being written directly. Sets the limits above: past them the engine fails with "string
// or blob too big", "statement too long" or "too many columns ...". Puts guarded forms of the
// engine's scanning string functions, of printf and of the NOCASE and RTRIM collations in place
// of the engine's.
void guard_page_connection(sqlite3* db);

}  // namespace db
