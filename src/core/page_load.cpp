#include "core/page_load.hpp"

#include <fmt/format.h>

#include "api/client.hpp"
#include "core/call_lines.hpp"
#include "core/database_closing.hpp"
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

// Stops an activity once more in its line, after the calls the page made before the load: a
// start still on its way then ends too, instead of running on for the new page.
template <class Manager>
void stop_in_turn(std::string_view line, std::shared_ptr<Manager> manager, void (Manager::*stop)()) {
  run_in_turn(std::string(line), "stopping what the page before left running",
              [manager, stop] { ((*manager).*stop)(); });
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

  // The answers would reach no page, and the requests would keep their places from the new one.
  if (auto requests = app.state<api::ApiClient>()) requests->under_way().end_all();

  if (auto sstv = app.state<sstv::SstvManager>()) {
    sstv->stop_sending();
    sstv->stop_playing();
    sstv->stop_listening();
    stop_in_turn(kSstvSendingLine, sstv, &sstv::SstvManager::stop_sending);
    stop_in_turn(kSstvPlaybackLine, sstv, &sstv::SstvManager::stop_playing);
    stop_in_turn(kSstvListeningLine, sstv, &sstv::SstvManager::stop_listening);
  }
  if (auto cw = app.state<cw::CwManager>()) {
    cw->stop_sending();
    cw->stop_listening();
    stop_in_turn(kCwSendingLine, cw, &cw::CwManager::stop_sending);
    stop_in_turn(kCwListeningLine, cw, &cw::CwManager::stop_listening);
  }
  auto databases = app.state<db::DbManager>();
  auto tcp = app.state<tcp::TcpManager>();
  auto serial = app.state<serial::SerialManager>();
  auto modems = app.state<modem::ModemManager>();
  if (!databases || !tcp || !serial || !modems) return;

  Closed closed;
  closed.sockets = tcp::close_all(*tcp);
  closed.listening_ports = tcp::stop_listening_all(*tcp);
  for (const auto& port : serial::close_all(*serial)) closed.serial_ports.emplace_back(port.path, port.released);
  closed.modems = modem::stop_all(*modems);

  // The databases close once the calls the page made on them have run, also those whose
  // arguments are still being read; the note waits for them.
  app.after_calls_arrived("db_open", [databases, closed, held_folder]() mutable {
    close_databases_after_their_calls(databases,
                                      [closed, held_folder](std::vector<db::ClosedDatabase> databases) mutable {
                                        for (const auto& database : databases)
                                          closed.databases.emplace_back(database.name, database.rolled_back);
                                        if (auto note = closed_note(closed); !note.empty())
                                          journal::Journal(held_folder).note(note);
                                      });
  });
}

}  // namespace core
