#pragma once
// Short words for a failed request, for journal notes and refusals. They never carry the
// address asked: callers add the feed base where they want it.

#include <cstdint>
#include <string>

#include "http/client.hpp"

namespace http {

// "no answer in {seconds} s" for a time-out, "could not connect" when no connection was made,
// otherwise the client's own text without the address.
std::string request_error(const http::Error& error, std::uint64_t seconds);

}  // namespace http
