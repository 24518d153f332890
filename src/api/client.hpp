#pragma once
// The client of the page's requests to the maker's service.

#include <chrono>

namespace api {

struct ApiClient {
  std::chrono::seconds total_limit{120};
  std::chrono::seconds connect_limit{15};
};

}  // namespace api
