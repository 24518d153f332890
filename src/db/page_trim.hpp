#pragma once
// trim, ltrim and rtrim on a page connection, with the engine's answers. The engine tries every
// character of the set at every character it trims, (value length) x (set length) steps in
// one call; here each step looks its candidates up by their bytes.

#include <sqlite3.h>

namespace db {

// The user data: 1 trims the left, 2 the right, 3 both, as the engine's.
void guarded_trim(sqlite3_context* context, int argc, sqlite3_value** argv);

}  // namespace db
