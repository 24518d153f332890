#pragma once
// The serial devices this process holds open, whichever part opened them. A port list asks
// here instead of probing a device, because opening a terminal raises its DTR and RTS lines.

#include <string>
#include <string_view>

namespace serial {

// Notes one more open handle of the device at `path`; answers the key to give back.
std::string hold_port(std::string_view path);
void release_port(const std::string& key);

// True while any handle of that device is open here, under whatever name it was opened.
bool held_here(std::string_view path);

}  // namespace serial
