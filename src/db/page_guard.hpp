#pragma once
// What page SQL may not do on a page database's connection. The page is outside input: its SQL
// stays inside its own encrypted file and never reaches native code, the key or the schema's
// guts.

#include <sqlite3.h>

namespace db {

// Sets the connection up for page SQL. Refused at prepare ("not authorized"): ATTACH, DETACH,
// fts3_tokenizer in any form, load_extension and PRAGMA hexkey; refused while it runs: VACUUM
// INTO. Defensive mode keeps the schema and shadow tables from being written directly.
void guard_page_connection(sqlite3* db);

}  // namespace db
