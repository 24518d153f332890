#pragma once
// like() and glob() on a page connection: the engine's own matching, step for step, so every
// answer is the engine's, but looking at the statement's clock as it goes. The engine's matching
// takes up to (text length) x (pattern length) steps in one call: a 64 MiB text and a pattern
// of 50000 bytes ran for hours.

#include <sqlite3.h>

namespace db {

// like(pattern, text[, escape]) with the user data the connection's PageFunctions;
// glob(pattern, text) with none.
void guarded_like(sqlite3_context* context, int argc, sqlite3_value** argv);

// Whether PRAGMA case_sensitive_like = `value` turns case sensitivity on, read as the engine
// reads it.
bool case_sensitive_like(const char* value);

}  // namespace db
