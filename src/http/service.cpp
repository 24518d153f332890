#include "http/service.hpp"

#include <utility>

namespace http {
namespace {

// Set before the first client is made and never again, so readers need no lock.
std::filesystem::path& test_authority() {
  static std::filesystem::path ca_file;
  return ca_file;
}

}  // namespace

Options service_client(std::string_view version, std::chrono::milliseconds timeout) {
  Options options;
  options.timeout = timeout;
  options.user_agent = user_agent(version);
  options.ca_file = test_authority();
  options.https_only = true;
  return options;
}

void trust_test_authority(std::filesystem::path ca_file) { test_authority() = std::move(ca_file); }

}  // namespace http
