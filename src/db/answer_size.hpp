#pragma once
// What the host holds for a query's answer: the nodes of its JSON tree (ordered_json on the
// system allocator) and the JSON text the tree becomes for the page. Counted as the rows are
// built, so that the rows ceiling bounds the memory an answer really takes.

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace db::answer_size {

// A row object with these member names, without its values: its place in the rows array, its
// table of members and the names' heap, and in the text its braces, quoted names, colons and
// commas.
std::size_t row(std::span<const std::string> names);

// One value in a row: what it holds beyond its place in the member table, and its text.
std::size_t value(const nlohmann::ordered_json& value);

// The least a column value of the engine's type and size takes once copied out: its text or
// Base64 both in the tree and in the JSON text. Known before the copy is made.
std::size_t at_least(int type, std::size_t bytes);

// The JSON text of a string: its quotes and escapes included.
std::size_t quoted_size(std::string_view text);

}  // namespace db::answer_size
