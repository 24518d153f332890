#pragma once
// When the main window starts a page of the app origin, everything the page before it left
// open is closed, and the journal names what was.

#include <filesystem>
#include <string>

#include "shell/app.hpp"
#include "shell/window.hpp"

namespace core {

// Ends the page's requests to the service (waiting or sent), closes SSTV and CW work, TCP
// sockets and listening ports, serial ports and modems, in that order, and stops each SSTV and
// CW activity once more behind the calls still in its line. Each of the page's databases closes
// once the calls made on it have run; then the journal notes what was closed. Bluetooth LE stays
// connected, and map region downloads go on (their files land in the folder the new page lists).
void on_page_load(shell::App& app, const std::filesystem::path& held_folder, const shell::PageLoad& load);

// The journal line for what was closed, or "" when nothing was.
struct Closed {
  std::vector<std::pair<std::string, bool>> databases;  // name, rolled back
  std::size_t sockets = 0;
  std::size_t listening_ports = 0;
  std::vector<std::pair<std::string, bool>> serial_ports;  // path, released
  std::size_t modems = 0;
};
std::string closed_note(const Closed& closed);

}  // namespace core
