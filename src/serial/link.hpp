#pragma once
// The blocking steps of the serial links: open with the control lines in a fixed order and a
// reader thread, write within a deadline that grows with the bytes, set the lines, close.
// The commands run each on the run time's blocking pool.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/event_sink.hpp"
#include "common/result.hpp"
#include "serial/manager.hpp"

namespace serial {

// Opens the port (DTR as asked while opening, then RTS, then DTR again), registers it and
// starts its reader: "serial-data" for each read of up to 4096 bytes, one "serial-closed" at
// the end, once the device is let go. Gives the new id. Fails with "failed to open {}: {}".
common::Result<std::uint32_t> open_link(std::shared_ptr<SerialManager> manager, common::EventSink emit,
                                        const std::string& path, std::uint32_t baud, bool dtr, bool rts,
                                        std::uint64_t snapshot);

// Fails with "write to {} failed: {}" or "write to {} timed out: {} of {} bytes sent" once ten
// bit times per byte and two seconds have passed. A stopped link (closed, or a page load) ends
// the write before its next step with "write to {} failed: the port was closed"; what went
// before stays written.
common::Result<void> write_link(Link& link, const std::vector<std::uint8_t>& bytes);

// RTS first; a refused RTS leaves DTR alone. Fails with "{}: could not set RTS {}: {}" or the
// same for DTR, and on a closed link with lines_closed_text.
common::Result<void> set_lines(Link& link, std::optional<bool> dtr, std::optional<bool> rts);

// "{port}: could not set the control lines: the port was closed".
std::string lines_closed_text(const std::string& port);

// Stops the link and drops RTS; its reader then reports it closed. Returns at once: with a write
// or a line change in progress, RTS drops on the blocking pool once that lets go of the port (a
// write ends within one step of the stop). An unknown id does nothing.
void close_link(SerialManager& manager, std::uint32_t id);

}  // namespace serial
