#pragma once
// The engine's string functions that scan a long value without building one, on a page
// connection. Each first stops its statement when the statement is out of time: the statement
// limit otherwise acts only where the engine's program jumps, and one row may hold thousands
// of calls, each scanning 64 MiB, without a jump. The engine's instr, replace and trim take up
// to (value length) x (pattern length) steps in one call; theirs here take linear time, and
// like and glob, whose matching stays the engine's, look at the clock as they go. Every answer
// is the engine's own.
//
// Replaced: length, substr, substring, instr, replace, trim, ltrim, rtrim, soundex, like, glob.
// Functions the host defines get none of the engine's index help: `x LIKE 'a%'` and `x GLOB 'a*'`
// scan instead of searching an index, and length(x) of a blob reads the blob.

#include <sqlite3.h>

namespace db {

// A connection's guarded functions, as long as the connection lives; its authorizer reads it too.
struct PageFunctions {
  sqlite3* const db;
  // like() tells case apart, as PRAGMA case_sensitive_like last asked; the authorizer keeps it.
  bool case_sensitive_like = false;
};

// Puts the guarded functions on `db` in place of the engine's.
PageFunctions& guard_functions(sqlite3* db);

// PRAGMA case_sensitive_like ran. As the engine does then, like() is registered anew, no longer
// deterministic: nothing stored (an index, a generated column, a CHECK) may come to depend on
// the connection's case setting.
void set_case_sensitive_like(PageFunctions& functions, bool sensitive);

}  // namespace db
