#pragma once
// Bodies of the serial commands that the dispatcher routes. Each does its port work on the
// run time's blocking pool; bytes travel as Base64 both ways.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "common/event_sink.hpp"
#include "common/result.hpp"
#include "runtime/runtime.hpp"
#include "serial/manager.hpp"

namespace serial {

using Answer = common::Result<nlohmann::ordered_json>;

// The machine's serial ports, an array of port records.
runtime::Task<Answer> serial_list();
// The new link's id; "failed to open {}: baud rate must not be 0" touches no device.
runtime::Task<Answer> serial_open(std::shared_ptr<SerialManager> manager, common::EventSink emit, std::string port,
                                  std::uint32_t baud, bool dtr, bool rts);
// The Base64 text is checked before the id.
runtime::Task<Answer> serial_write(std::shared_ptr<SerialManager> manager, std::uint32_t id, std::string data);
runtime::Task<Answer> serial_set_signals(std::shared_ptr<SerialManager> manager, std::uint32_t id,
                                         std::optional<bool> dtr, std::optional<bool> rts);
// Null, also for an id that is not open.
runtime::Task<Answer> serial_close(std::shared_ptr<SerialManager> manager, std::uint32_t id);

}  // namespace serial
