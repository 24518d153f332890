#pragma once
// The engine's NOCASE and RTRIM collations on a page connection: the same order to the byte, but
// looking at the statement's clock as they compare. A comparison runs inside the engine's
// program, where the statement limit is otherwise looked at only where the program jumps: one
// row of thousands of comparisons of two texts of 30 MiB ran for hours.
//
// A comparison cannot fail its statement. Past the limit it gives up at once instead, answers by
// the lengths alone and marks the statement cut short (PageConnection::cut_short): the engine
// stops the statement where its program next jumps, and should it end first, the statement
// fails all the same and what it wrote is undone (statement.cpp).
//
// The engine finds a collation by its name, for indexes too: an index written with the engine's
// own NOCASE or RTRIM is used as before and stays in order, as these order exactly as the
// engine's. BINARY stays the engine's own: the engine takes its comparisons for plain byte
// comparisons when it plans a query, which a replaced BINARY would change.

#include <sqlite3.h>

namespace db {

// Puts the guarded NOCASE and RTRIM on `db` in place of the engine's.
void guard_collations(sqlite3* db);

}  // namespace db
