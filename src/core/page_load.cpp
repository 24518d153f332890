#include "core/page_load.hpp"

#include <fmt/format.h>

#include "cw/manager.hpp"
#include "db/manager.hpp"
#include "journal/journal.hpp"
#include "modem/manager.hpp"
#include "serial/manager.hpp"
#include "shell/origin.hpp"
#include "sstv/manager.hpp"
#include "tcp/manager.hpp"

namespace core {

namespace {

std::string counted(std::size_t n, std::string_view one, std::string_view many) {
  return n == 1 ? std::string(one) : fmt::format("{} {}", n, many);
}

}  // namespace

std::string closed_note(const Closed& closed) {
  std::vector<std::string> items;
  for (const auto& [name, rolled_back] : closed.databases) {
    items.push_back(rolled_back ? fmt::format("the database {} (in a transaction that page never finished, which was rolled back)", name)
                                : fmt::format("the database {}", name));
  }
  if (closed.sockets) items.push_back(counted(closed.sockets, "1 TCP socket", "TCP sockets"));
  if (closed.listening_ports) items.push_back(counted(closed.listening_ports, "1 listening port", "listening ports"));
  for (const auto& [path, released] : closed.serial_ports) {
    items.push_back(released ? fmt::format("the serial port {}", path)
                             : fmt::format("the serial port {} (something was still using it, so it may not open again at once)", path));
  }
  if (closed.modems) items.push_back(counted(closed.modems, "the audio modem", "audio modems"));
  if (items.empty()) return {};
  return fmt::format("the window loaded a page: closed what the page before it left open: {}", fmt::join(items, ", "));
}

void on_page_load(shell::App& app, const std::filesystem::path& held_folder, const shell::PageLoad& load) {
  if (load.event != shell::PageLoadEvent::Started || !shell::is_app_url_either_form(load.url)) return;

  if (auto sstv = app.state<sstv::SstvManager>()) {
    sstv->stop_sending();
    sstv->stop_playing();
    sstv->stop_listening();
  }
  if (auto cw = app.state<cw::CwManager>()) {
    cw->stop_sending();
    cw->stop_listening();
  }
  auto databases = app.state<db::DbManager>();
  auto tcp = app.state<tcp::TcpManager>();
  auto serial = app.state<serial::SerialManager>();
  auto modems = app.state<modem::ModemManager>();
  if (!databases || !tcp || !serial || !modems) return;

  Closed closed;
  for (const auto& database : databases->close_all()) closed.databases.emplace_back(database.name, database.rolled_back);
  closed.sockets = tcp::close_all(*tcp);
  closed.listening_ports = tcp::stop_listening_all(*tcp);
  for (const auto& port : serial::close_all(*serial)) closed.serial_ports.emplace_back(port.path, port.released);
  closed.modems = modem::stop_all(*modems);

  if (auto note = closed_note(closed); !note.empty()) journal::Journal(held_folder).note(note);
}

}  // namespace core
