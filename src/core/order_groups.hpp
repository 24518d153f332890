#pragma once
// The groups of the host's commands whose calls are taken in the order the page made them. A
// call never waits for the arguments of another group's call to be read: a large body holds up
// only the calls that may act on what it acts on.

#include <string_view>

#include "shell/arrival_order.hpp"

namespace core {

// The group of command `name`: its family ("db", "tcp", "kv", …), with the families that act on
// one another's things joined ("radio": the modem, SSTV and CW, which send through a modem and
// listen on one input; "desktop": start at sign-in and os_invoke; "regions"); any other name,
// known or not, "other". The page databases are split by their `name`: the calls on one
// database keep their order, and calls on different ones do not wait for each other.
shell::CallGroup order_group(std::string_view name);

}  // namespace core
