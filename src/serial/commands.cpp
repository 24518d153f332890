#include "serial/commands.hpp"

#include <functional>

#include <fmt/format.h>

#include "common/base64.hpp"
#include "serial/link.hpp"
#include "serial/port_list.hpp"

namespace serial {

namespace {

using Json = nlohmann::ordered_json;

// The job's own failure reaches the page as it is; otherwise the answer is null.
Answer null_or(common::Result<void> done) {
  if (!done) return std::unexpected(done.error());
  return Json(nullptr);
}

}  // namespace

// Each blocking job is named before it is awaited: GCC 12 destroys a capturing lambda written
// inside a co_await expression twice.

runtime::Task<Answer> serial_list() {
  co_return co_await runtime::spawn_blocking<Json>("listing serial ports", []() -> Answer {
    auto ports = list_ports();
    if (!ports) return std::unexpected(ports.error());
    Json list = Json::array();
    for (const auto& entry : *ports) list.push_back(to_json(entry));
    return list;
  });
}

runtime::Task<Answer> serial_open(std::shared_ptr<SerialManager> manager, common::EventSink emit, std::string port,
                                  std::uint32_t baud, bool dtr, bool rts) {
  if (baud == 0) co_return std::unexpected(fmt::format("failed to open {}: baud rate must not be 0", port));
  const std::uint64_t snapshot = manager->generation();
  std::function<Answer()> job = [=]() -> Answer {
    auto id = open_link(manager, emit, port, baud, dtr, rts, snapshot);
    if (!id) return std::unexpected(id.error());
    return Json(*id);
  };
  co_return co_await runtime::spawn_blocking<Json>(fmt::format("opening {}", port), std::move(job));
}

runtime::Task<Answer> serial_write(std::shared_ptr<SerialManager> manager, std::uint32_t id, std::string data) {
  auto bytes = common::base64_decode(data);
  if (!bytes) co_return std::unexpected(bytes.error());
  auto link = manager->get(id);
  if (!link) co_return std::unexpected(link.error());
  // The job alone holds the link, so a closed link's device goes as soon as the write ends.
  std::function<Answer()> job = [link = std::move(*link), bytes = std::move(*bytes)] {
    return null_or(write_link(*link, bytes));
  };
  co_return co_await runtime::spawn_blocking<Json>("serial write", std::move(job));
}

runtime::Task<Answer> serial_set_signals(std::shared_ptr<SerialManager> manager, std::uint32_t id,
                                         std::optional<bool> dtr, std::optional<bool> rts) {
  auto link = manager->get(id);
  if (!link) {
    // A port the page closed stays closed to line changes by name, whenever they come.
    if (auto port = manager->closed_port(id)) co_return std::unexpected(lines_closed_text(*port));
    co_return std::unexpected(link.error());
  }
  std::function<Answer()> job = [link = *link, dtr, rts] { return null_or(set_lines(*link, dtr, rts)); };
  co_return co_await runtime::spawn_blocking<Json>("setting serial control lines", std::move(job));
}

runtime::Task<Answer> serial_close(std::shared_ptr<SerialManager> manager, std::uint32_t id) {
  std::function<Answer()> job = [manager, id]() -> Answer {
    close_link(*manager, id);
    return Json(nullptr);
  };
  co_return co_await runtime::spawn_blocking<Json>("closing serial link", std::move(job));
}

}  // namespace serial
