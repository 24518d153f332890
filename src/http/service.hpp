#pragma once
// The settings of the host's clients for the maker's service (feeds, archives, installers).

#include <chrono>
#include <filesystem>
#include <string_view>

#include "http/client.hpp"

namespace http {

// The host's user agent, https only (redirects included), the given time limit, and the
// system's authorities, or the test's own one in a program built for the tests.
Options service_client(std::string_view version, std::chrono::milliseconds timeout);

// Only a program built for the tests calls this, once, before anything asks the service: from
// then on service clients trust the authority in `ca_file` instead of the system's.
void trust_test_authority(std::filesystem::path ca_file);

}  // namespace http
