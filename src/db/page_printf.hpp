#pragma once
// printf and format on a page connection: the engine's own, refused with "string or blob too
// big" when a width or precision passes the connection's length limit. SQLite 3.40 pads a
// character conversion (`%.*c`) one character at a time even past that limit, so one call with
// a precision of a billion ran for seconds, and the statement limit only acts between calls.

#include <sqlite3.h>

namespace db {

// Puts the guarded printf and format on `db` in place of the engine's.
void guard_printf(sqlite3* db);

}  // namespace db
