#pragma once
// printf and format on a page connection: the engine's own, run on a connection of the host's,
// with the engine's answers. Each call first looks at the statement's clock, as the guarded
// string functions do. SQLite 3.40 pads a character conversion (`%.*c`) one character at a time
// even past the length limit, so one call with a precision of a billion ran for seconds to
// answer NULL (the engine's printf answers NULL for any result that reaches the limit): such a
// call answers NULL at once.
//
// The engine's printf reads every text and blob argument as UTF-8 text, converted from a UTF-16
// database's encoding as it reads; a page database in UTF-16 hands its arguments over already
// so read, on a connection whose limit leaves room for the longer UTF-8 form.

#include <sqlite3.h>

namespace db {

// Puts the guarded printf and format on `db` in place of the engine's.
void guard_printf(sqlite3* db);

}  // namespace db
