#pragma once
// The limit on open descriptors. A desktop session starts programs with a soft limit of 1024,
// which a page with many databases, sockets and serial ports reaches; the hard limit is far
// higher. Nothing in the host waits on descriptors with select(), whose sets end at 1024 (the
// run time uses epoll, libcurl, GLib and ALSA poll), so the soft limit can go up to the hard one.

#include <sys/resource.h>

#include <expected>
#include <string>

namespace core {

// Raises the soft limit to the hard limit; answers the soft limit now in force.
std::expected<rlim_t, std::string> raise_descriptor_limit();

}  // namespace core
