#pragma once
// Closing the page's databases when the page goes (a page load, the program's end): each
// database's line first runs the calls the page already made on it, within their statement limit,
// then the database closes, rolling back a transaction the page left open.

#include <functional>
#include <vector>

#include "db/manager.hpp"

namespace core {

using ClosedReport = std::function<void(std::vector<db::ClosedDatabase>)>;

// Takes a place now in the line of every open database and of every database with calls still to
// run, and closes each in its turn. `done` gets what was closed, sorted by name, once every one
// has: at once (in this call) when there is nothing, else on the blocking pool. Calls made after
// this find their database closed unless the page opens it again.
void close_databases_after_their_calls(std::shared_ptr<db::DbManager> databases, ClosedReport done);

}  // namespace core
